#include "records/sent_records_model.h"

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

SentRecordsModel::SentRecordsModel(SentRecords& records, QObject* parent)
    : QAbstractTableModel(parent), m_records(records)
{
}

void SentRecordsModel::setListing(QList<qint64> sids)
{
    beginResetModel();
    m_sids = std::move(sids);
    m_selectionOrder.assign(size_t(m_sids.size()), 0);
    m_nextOrder = 1;
    m_blocks.clear();
    const bool hadSelection = m_selectedCount != 0;
    m_selectedCount = 0;
    endResetModel();
    if (hadSelection)
        emit selectedCountChanged(0);
}

void SentRecordsModel::removeKeys(const QList<qint64>& sids)
{
    const QSet<qint64> gone(sids.cbegin(), sids.cend());
    // From the end, so each removal leaves the rows still to be looked at in place.
    for (int row = int(m_sids.size()) - 1; row >= 0; --row) {
        if (!gone.contains(m_sids.at(row)))
            continue;
        beginRemoveRows({}, row, row);
        if (m_selectionOrder[size_t(row)] != 0)
            --m_selectedCount;
        m_sids.removeAt(row);
        m_selectionOrder.erase(m_selectionOrder.begin() + row);
        endRemoveRows();
    }
    // The blocks are cut by row number, which has moved.
    m_blocks.clear();
    emit selectedCountChanged(m_selectedCount);
}

const SentRecord* SentRecordsModel::cachedRecord(int row) const
{
    if (row < 0 || row >= m_sids.size())
        return nullptr;
    const int block = row / kBlockRows;
    auto it = m_blocks.find(block);
    if (it == m_blocks.end()) {
        if (m_blocks.size() >= kMaxBlocks)
            m_blocks.clear();
        const int first = block * kBlockRows;
        const QList<qint64> keys = m_sids.mid(first, kBlockRows);
        const QList<SentRecord> fetched = m_records.Fetch(keys);
        // Rows gone from the database meanwhile keep their place as empty records.
        QList<SentRecord> rows(keys.size());
        qsizetype next = 0;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (next < fetched.size() && fetched.at(next).sid == keys.at(i))
                rows[i] = fetched.at(next++);
            else
                rows[i].sid = keys.at(i);
        }
        it = m_blocks.insert(block, rows);
    }
    return &it->at(row - block * kBlockRows);
}

SentRecord SentRecordsModel::recordAt(int row) const
{
    const SentRecord* record = cachedRecord(row);
    return record ? *record : SentRecord{};
}

bool SentRecordsModel::isSelected(int row) const
{
    return row >= 0 && row < m_sids.size() && m_selectionOrder[size_t(row)] != 0;
}

void SentRecordsModel::setSelected(int row, bool selected)
{
    if (row < 0 || row >= m_sids.size() || isSelected(row) == selected)
        return;
    m_selectionOrder[size_t(row)] = selected ? m_nextOrder++ : 0;
    m_selectedCount += selected ? 1 : -1;
    notifySelection(row, row);
}

void SentRecordsModel::selectAll()
{
    // Listing order is the selection order; rows already selected keep their place first.
    for (size_t row = 0; row < m_selectionOrder.size(); ++row) {
        if (m_selectionOrder[row] == 0)
            m_selectionOrder[row] = m_nextOrder++;
    }
    m_selectedCount = int(m_sids.size());
    notifySelection(0, int(m_sids.size()) - 1);
}

void SentRecordsModel::clearSelection()
{
    std::fill(m_selectionOrder.begin(), m_selectionOrder.end(), 0);
    m_nextOrder = 1;
    m_selectedCount = 0;
    notifySelection(0, int(m_sids.size()) - 1);
}

QList<int> SentRecordsModel::selectedRows() const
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

void SentRecordsModel::notifySelection(int firstRow, int lastRow)
{
    if (lastRow >= firstRow)
        emit dataChanged(index(firstRow, Select), index(lastRow, Select), {Qt::CheckStateRole});
    emit selectedCountChanged(m_selectedCount);
}

int SentRecordsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_sids.size());
}

int SentRecordsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SentRecordsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (index.column() == Select)
        return role == Qt::CheckStateRole ? QVariant(isSelected(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const SentRecord* record = cachedRecord(index.row());
    switch (index.column()) {
    case Status:
        return record->tag;
    case Count:
        return record->intime.isEmpty() ? QVariant() : QVariant(record->num);
    case Time:
        return record->intime;
    case Message:
        return record->msg;
    default:
        return {};
    }
}

bool SentRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        index.column() != Select || role != Qt::CheckStateRole)
        return false;
    setSelected(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant SentRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The message column is wider than the grid: its title goes where its text begins.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == Message)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Select:
        return u"选择"_s;
    case Status:
        return u"状态"_s;
    case Count:
        return u"数量"_s;
    case Time:
        return u"发送时间"_s;
    case Message:
        return u"短信内容"_s;
    default:
        return {};
    }
}

Qt::ItemFlags SentRecordsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Select)
        result |= Qt::ItemIsUserCheckable;
    return result;
}
