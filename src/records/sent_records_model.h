#pragma once

#include "records/sent_records.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>

#include <vector>

// The sent-records grid's model: the listing is held as its keys only, and the shown fields
// are read from the database a block of rows at a time as the view asks for them, keeping
// a bounded number of blocks. The "选择" column is the selection that re-send and delete
// act on; the order in which rows were selected is kept.
class SentRecordsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Select, Status, Count, Time, Message, ColumnCount };

    explicit SentRecordsModel(SentRecords& records, QObject* parent = nullptr);

    // Replaces the listing; the selection is cleared.
    void setListing(QList<qint64> sids);
    // Takes these rows out of the listing (after a delete).
    void removeKeys(const QList<qint64>& sids);

    qint64 keyAt(int row) const { return m_sids.at(row); }
    const QList<qint64>& keys() const { return m_sids; }
    // The row's fields; an empty record when its row has gone from the database.
    SentRecord recordAt(int row) const;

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

    const SentRecord* cachedRecord(int row) const;
    void notifySelection(int firstRow, int lastRow);

    SentRecords& m_records;
    QList<qint64> m_sids;
    // Per row: 0 when not selected, else its place in the order of selecting.
    std::vector<quint32> m_selectionOrder;
    quint32 m_nextOrder = 1;
    int m_selectedCount = 0;
    mutable QHash<int, QList<SentRecord>> m_blocks;
};
