/*
 * Keeps a tick state beside the rows a subclass lists. m_selectionOrder has one entry per row:
 * zero when the row is unticked, else a rising serial taken from m_nextOrder. m_selectedCount
 * counts the non-zero entries. The tick calls change these and then notifySelection() repaints the
 * check column and reports the new count. The protected reset, insert and remove calls keep the
 * vector in step with the subclass's row changes. data(), setData() and flags() answer the first
 * column themselves and pass every other column to fieldData(), setFieldData() and fieldFlags().
 */
#include "common/keyed_listing_model.h"

#include <algorithm>

KeyedListingModel::KeyedListingModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles))
{
}

bool KeyedListingModel::isSelected(int row) const
{
    // Out-of-range rows, negative ones included, read as unticked instead of indexing past the
    // vector.
    return row >= 0 && size_t(row) < m_selectionOrder.size() && m_selectionOrder[size_t(row)] != 0;
}

void KeyedListingModel::setSelected(int row, bool selected)
{
    // Ticking an already ticked row returns here, so the row keeps its earlier place in the order
    // and no signal is sent.
    if (row < 0 || size_t(row) >= m_selectionOrder.size() || isSelected(row) == selected)
        return;
    // Unticking writes 0 but leaves m_nextOrder alone, so serials stay unique and only their
    // relative size matters.
    m_selectionOrder[size_t(row)] = selected ? m_nextOrder++ : 0;
    m_selectedCount += selected ? 1 : -1;
    notifySelection(row, row);
}

void KeyedListingModel::selectAll()
{
    // Listing order is the selection order; rows already selected keep their place first.
    for (quint32& order : m_selectionOrder) {
        // Example with four rows, where row 2 was ticked (serial 1) and then row 0 (serial 2):
        // this loop gives row 1 serial 3 and row 3 serial 4, so selectedRows() returns 2, 0, 1, 3.
        if (order == 0)
            order = m_nextOrder++;
    }
    m_selectedCount = int(m_selectionOrder.size());
    // With no rows lastRow is -1, so notifySelection() skips dataChanged and only reports the
    // count.
    notifySelection(0, int(m_selectionOrder.size()) - 1);
}

void KeyedListingModel::clearSelection()
{
    std::fill(m_selectionOrder.begin(), m_selectionOrder.end(), 0);
    // Restarting the serials at 1 is possible because every entry is now zero.
    m_nextOrder = 1;
    m_selectedCount = 0;
    notifySelection(0, int(m_selectionOrder.size()) - 1);
}

QList<int> KeyedListingModel::selectedRows() const
{
    QList<int> rows;
    rows.reserve(m_selectedCount);
    for (size_t row = 0; row < m_selectionOrder.size(); ++row) {
        if (m_selectionOrder[row] != 0)
            rows.append(int(row));
    }
    // The rows are gathered in listing order, then sorted by their serials to give the order of
    // ticking.
    std::sort(rows.begin(), rows.end(),
              [this](int a, int b) { return m_selectionOrder[size_t(a)] < m_selectionOrder[size_t(b)]; });
    return rows;
}

void KeyedListingModel::resetSelection(qsizetype rows)
{
    m_selectionOrder.assign(size_t(rows), 0);
    m_nextOrder = 1;
    m_selectedCount = 0;
}

void KeyedListingModel::insertSelectionRows(int row, int count)
{
    // New rows come in unticked, so the count is unchanged and no signal is needed inside the
    // caller's insert bracket.
    m_selectionOrder.insert(m_selectionOrder.begin() + row, size_t(count), 0);
}

void KeyedListingModel::removeSelectionRow(int row)
{
    // The count is adjusted before the entry is erased; reporting the new count is left to the
    // subclass through emitSelectedCount().
    if (m_selectionOrder[size_t(row)] != 0)
        --m_selectedCount;
    m_selectionOrder.erase(m_selectionOrder.begin() + row);
}

void KeyedListingModel::notifySelection(int firstRow, int lastRow)
{
    if (lastRow >= firstRow)
        emit dataChanged(index(firstRow, kSelectColumn), index(lastRow, kSelectColumn), {Qt::CheckStateRole});
    emit selectedCountChanged(m_selectedCount);
}

int KeyedListingModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_selectionOrder.size());
}

int KeyedListingModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant KeyedListingModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The check column answers only Qt::CheckStateRole, so it shows no text.
    if (index.column() == kSelectColumn)
        return role == Qt::CheckStateRole ? QVariant(isSelected(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::EditRole)
        return {};
    return fieldData(index.row(), index.column(), role);
}

bool KeyedListingModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    if (index.column() == kSelectColumn) {
        if (role != Qt::CheckStateRole)
            return false;
        // Any value other than Qt::Checked, Qt::PartiallyChecked included, unticks the row; true
        // is returned even when nothing changed.
        setSelected(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    // The default setFieldData() returns false, so field columns refuse edits unless a subclass
    // overrides it.
    return role == Qt::EditRole && setFieldData(index.row(), index.column(), value);
}

bool KeyedListingModel::setFieldData(int, int, const QVariant&)
{
    return false;
}

Qt::ItemFlags KeyedListingModel::fieldFlags(int, int) const
{
    return {};
}

QVariant KeyedListingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the last title is left-aligned, so it sits over the start of that column's text rather
    // than in the middle of a column wider than the grid.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == m_titles.size() - 1)
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section >= 0 && section < m_titles.size() ? QVariant(m_titles.at(section)) : QVariant();
}

Qt::ItemFlags KeyedListingModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == kSelectColumn)
        return result | Qt::ItemIsUserCheckable;
    // Field columns get only what fieldFlags() adds, which by default is nothing, so they are not
    // editable.
    return result | fieldFlags(index.row(), index.column());
}
