#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
#include <vector>

// Reads the rows of a long listing a block at a time as a view asks for them, keeping a
// bounded number of blocks, so that a listing of hundreds of thousands of rows is held as
// its keys only. `fetch` gets the keys of one block and returns one row per key, in order.
template <typename Key, typename Row> class RowBlockCache
{
public:
    using Fetch = std::function<QList<Row>(const QList<Key>& keys)>;

    static constexpr qsizetype kBlockRows = 256;
    static constexpr qsizetype kMaxBlocks = 64;

    explicit RowBlockCache(Fetch fetch) : m_fetch(std::move(fetch)) {}

    // The row `row` of `keys`; `row` must be in range.
    const Row& at(const QList<Key>& keys, qsizetype row) const
    {
        const qsizetype block = row / kBlockRows;
        auto it = m_blocks.constFind(block);
        if (it == m_blocks.constEnd()) {
            if (m_blocks.size() >= kMaxBlocks)
                m_blocks.clear();
            const qsizetype first = block * kBlockRows;
            it = m_blocks.insert(block, m_fetch(keys.mid(first, qMin(kBlockRows, keys.size() - first))));
        }
        return it->at(row - block * kBlockRows);
    }

    // After the listing or the row numbers changed.
    void clear() { m_blocks.clear(); }
    // After keys were added at the end of a listing of `rows` rows: its last block, if it
    // was not full, is read again.
    void grewFrom(qsizetype rows) { m_blocks.remove(rows / kBlockRows); }

private:
    Fetch m_fetch;
    mutable QHash<qsizetype, QList<Row>> m_blocks;
};

// A grid model whose first column "选择" is a check box per row: the selection that the
// page's actions work on, kept in the order rows were ticked ("全选" ticks the rest in
// listing order). A subclass holds the listing and shows its fields in the other columns;
// it reports changes of the row set through the protected calls below.
class KeyedListingModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kSelectColumn = 0;

    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    void selectAll();
    void clearSelection();
    int selectedCount() const { return m_selectedCount; }
    // The selected rows, in the order they were selected.
    QList<int> selectedRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void selectedCountChanged(int count);

protected:
    // `titles`: one per column, "选择" first. The last column is wider than the grid: its
    // title goes where its text begins.
    KeyedListingModel(QStringList titles, QObject* parent);

    // A field column's value (column >= 1) for Qt::DisplayRole, Qt::ToolTipRole and, when the
    // subclass allows editing, Qt::EditRole; `row` is in range.
    virtual QVariant fieldData(int row, int column, int role) const = 0;
    // Editing of field columns, for a subclass that allows it.
    virtual bool setFieldData(int row, int column, const QVariant& value);
    virtual Qt::ItemFlags fieldFlags(int row, int column) const;

    // Between beginResetModel() and endResetModel(): the listing now has `rows` rows, none selected.
    void resetSelection(qsizetype rows);
    // Between beginInsertRows() and endInsertRows() / beginRemoveRows() and endRemoveRows().
    void insertSelectionRows(int row, int count);
    void removeSelectionRow(int row);
    // After the selection changed without a notification (a reset or a removal).
    void emitSelectedCount() { emit selectedCountChanged(m_selectedCount); }

private:
    void notifySelection(int firstRow, int lastRow);

    QStringList m_titles;
    // Per row: 0 when not selected, else its place in the order of selecting.
    std::vector<quint32> m_selectionOrder;
    quint32 m_nextOrder = 1;
    int m_selectedCount = 0;
};
