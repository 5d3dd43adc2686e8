#pragma once

#include "replies/replies.h"

#include <QAbstractTableModel>
#include <QHash>

#include <vector>

// The replies grid's model: the listing is held as its keys only, and the shown fields are
// read from the database a block of rows at a time as the view asks for them, keeping a
// bounded number of blocks. The "选择" column is the selection that the answer acts on; the
// order in which rows were selected is kept.
class RepliesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Select, Number, Name, Port, Time, Message, ColumnCount };

    explicit RepliesModel(Replies& replies, QObject* parent = nullptr);

    // Replaces the listing; the selection is cleared.
    void setListing(QList<ReplyKey> keys);
    const ReplyKey& keyAt(int row) const { return m_keys.at(row); }
    // The row's fields; only the `bid` when its reply has gone from the database.
    ReplyRow rowAt(int row) const;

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

private:
    static constexpr int kBlockRows = 256;
    static constexpr int kMaxBlocks = 64;

    const ReplyRow& cachedRow(int row) const;
    void notifySelection(int firstRow, int lastRow);

    Replies& m_replies;
    QList<ReplyKey> m_keys;
    mutable QHash<int, QList<ReplyRow>> m_blocks;
    // Per row: 0 when not selected, else its place in the order of selecting.
    std::vector<quint32> m_selectionOrder;
    quint32 m_nextOrder = 1;
    int m_selectedCount = 0;
};
