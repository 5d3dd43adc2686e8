#pragma once

#include "common/keyed_listing_model.h"
#include "records/sent_records.h"

// The sent-records grid's model: the listing is held as its keys only, and the shown fields
// are read from the database a block of rows at a time as the view asks for them. The
// "选择" column is the selection that re-send and delete act on, in the order of ticking.
class SentRecordsModel : public KeyedListingModel
{
    Q_OBJECT
public:
    enum Column { Select, Status, Count, Time, Scheduled, Message, ColumnCount };

    explicit SentRecordsModel(SentRecords& records, QObject* parent = nullptr);

    // Replaces the listing; the selection is cleared.
    void setListing(QList<qint64> sids);
    // Takes these rows out of the listing (after a delete).
    void removeKeys(const QList<qint64>& sids);

    qint64 keyAt(int row) const { return m_sids.at(row); }
    const QList<qint64>& keys() const { return m_sids; }
    // The row's fields; an empty record when its row has gone from the database.
    SentRecord recordAt(int row) const;

protected:
    QVariant fieldData(int row, int column, int role) const override;

private:
    QList<SentRecord> fetchBlock(const QList<qint64>& keys) const;

    SentRecords& m_records;
    QList<qint64> m_sids;
    RowBlockCache<qint64, SentRecord> m_cache;
};
