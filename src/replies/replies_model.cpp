#include "replies/replies_model.h"

#include <QColor>

#include <algorithm>

using namespace Qt::StringLiterals;

RepliesModel::RepliesModel(Replies& replies, QObject* parent) : QAbstractTableModel(parent), m_replies(replies) {}

void RepliesModel::setListing(QList<ReplyKey> keys)
{
    beginResetModel();
    m_keys = std::move(keys);
    m_blocks.clear();
    m_selectionOrder.assign(size_t(m_keys.size()), 0);
    m_nextOrder = 1;
    m_selectedCount = 0;
    endResetModel();
    emit selectedCountChanged(0);
}

const ReplyRow& RepliesModel::cachedRow(int row) const
{
    const int block = row / kBlockRows;
    auto it = m_blocks.constFind(block);
    if (it == m_blocks.constEnd()) {
        if (m_blocks.size() >= kMaxBlocks)
            m_blocks.clear();
        const qsizetype first = qsizetype(block) * kBlockRows;
        it = m_blocks.insert(block,
                             m_replies.Fetch(m_keys.mid(first, qMin<qsizetype>(kBlockRows, m_keys.size() - first))));
    }
    return it->at(row - block * kBlockRows);
}

ReplyRow RepliesModel::rowAt(int row) const
{
    return cachedRow(row);
}

bool RepliesModel::isSelected(int row) const
{
    return row >= 0 && row < m_keys.size() && m_selectionOrder[size_t(row)] != 0;
}

void RepliesModel::setSelected(int row, bool selected)
{
    if (row < 0 || row >= m_keys.size() || isSelected(row) == selected)
        return;
    m_selectionOrder[size_t(row)] = selected ? m_nextOrder++ : 0;
    m_selectedCount += selected ? 1 : -1;
    notifySelection(row, row);
}

void RepliesModel::selectAll()
{
    // Listing order is the selection order; rows already selected keep their place first.
    for (quint32& order : m_selectionOrder) {
        if (order == 0)
            order = m_nextOrder++;
    }
    m_selectedCount = int(m_keys.size());
    notifySelection(0, int(m_keys.size()) - 1);
}

void RepliesModel::clearSelection()
{
    std::fill(m_selectionOrder.begin(), m_selectionOrder.end(), 0);
    m_nextOrder = 1;
    m_selectedCount = 0;
    notifySelection(0, int(m_keys.size()) - 1);
}

QList<int> RepliesModel::selectedRows() const
{
    QList<int> rows;
    rows.reserve(m_selectedCount);
    for (size_t row = 0; row < m_selectionOrder.size(); ++row) {
        if (m_selectionOrder[row] != 0)
            rows.append(int(row));
    }
    std::sort(rows.begin(), rows.end(),
              [this](int a, int b) { return m_selectionOrder[size_t(a)] < m_selectionOrder[size_t(b)]; });
    return rows;
}

void RepliesModel::notifySelection(int firstRow, int lastRow)
{
    if (lastRow >= firstRow)
        emit dataChanged(index(firstRow, Select), index(lastRow, Select), {Qt::CheckStateRole});
    emit selectedCountChanged(m_selectedCount);
}

int RepliesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_keys.size());
}

int RepliesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RepliesModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (index.column() == Select)
        return role == Qt::CheckStateRole ? QVariant(isSelected(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    if (role == Qt::ForegroundRole && index.column() == Number)
        return cachedRow(index.row()).optedOut ? QVariant(QColor(0xc0, 0x1c, 0x1c)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const ReplyRow& row = cachedRow(index.row());
    switch (index.column()) {
    case Number:
        // Opted-out senders are marked, so nobody answers them by mistake.
        if (row.optedOut)
            return role == Qt::ToolTipRole ? u"%1（已退订）"_s.arg(row.mobno) : u"%1 [退订]"_s.arg(row.mobno);
        return row.mobno;
    case Name:
        return row.tname;
    case Port:
        return row.msp;
    case Time:
        return row.intime;
    case Message:
        return row.msg;
    default:
        return {};
    }
}

bool RepliesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        index.column() != Select || role != Qt::CheckStateRole)
        return false;
    setSelected(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant RepliesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == Message)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QString titles[ColumnCount] = {u"选择"_s, u"手机号码"_s, u"姓名"_s,
                                                u"端口"_s, u"回复时间"_s, u"回内容"_s};
    return section >= 0 && section < ColumnCount ? QVariant(titles[section]) : QVariant();
}

Qt::ItemFlags RepliesModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Select)
        result |= Qt::ItemIsUserCheckable;
    return result;
}
