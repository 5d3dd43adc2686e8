#pragma once

#include "common/keyed_listing_model.h"
#include "replies/replies.h"

// The replies grid's model: the listing is held as its keys only, and the shown fields are
// read from the database a block of rows at a time as the view asks for them. The "选择"
// column is the selection that the answer acts on, in the order of ticking.
class RepliesModel : public KeyedListingModel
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
    // Opted-out senders' numbers are shown marked and in red.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    QVariant fieldData(int row, int column, int role) const override;

private:
    Replies& m_replies;
    QList<ReplyKey> m_keys;
    RowBlockCache<ReplyKey, ReplyRow> m_cache;
};
