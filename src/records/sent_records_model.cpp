/*
 * Keeps the sent-records listing as sids and fills rows on demand. m_cache asks fetchBlock for a
 * block of keys; fetchBlock calls SentRecords::Fetch and pads the result to one record per key;
 * fieldData and recordAt read through the cache by row number. The base class keeps the selection,
 * which is reset or trimmed together with m_sids so row numbers stay aligned.
 */
#include "records/sent_records_model.h"

#include <QSet>

using namespace Qt::StringLiterals;

SentRecordsModel::SentRecordsModel(SentRecords& records, QObject* parent)
    : KeyedListingModel({u"选择"_s, u"状态"_s, u"数量"_s, u"发送时间"_s, u"定时发送时间"_s, u"短信内容"_s}, parent),
      m_records(records), m_cache([this](const QList<qint64>& keys) { return fetchBlock(keys); })
{
}

void SentRecordsModel::setListing(QList<qint64> sids)
{
    beginResetModel();
    m_sids = std::move(sids);
    // Read before the reset, so the count is announced only when an actual selection is cleared.
    const bool hadSelection = selectedCount() != 0;
    resetSelection(m_sids.size());
    m_cache.clear();
    endResetModel();
    if (hadSelection)
        emitSelectedCount();
}

void SentRecordsModel::removeKeys(const QList<qint64>& sids)
{
    const QSet<qint64> gone(sids.cbegin(), sids.cend());
    // From the end, so each removal leaves the rows still to be looked at in place.
    for (int row = int(m_sids.size()) - 1; row >= 0; --row) {
        if (!gone.contains(m_sids.at(row)))
            continue;
        beginRemoveRows({}, row, row);
        removeSelectionRow(row);
        m_sids.removeAt(row);
        endRemoveRows();
    }
    // The blocks are cut by row number, which has moved.
    m_cache.clear();
    emitSelectedCount();
}

QList<SentRecord> SentRecordsModel::fetchBlock(const QList<qint64>& keys) const
{
    const QList<SentRecord> fetched = m_records.Fetch(keys);
    // Rows gone from the database meanwhile keep their place as empty records.
    QList<SentRecord> rows(keys.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Fetch keeps key order and skips missing rows, so one pass matches the two lists: keys
        // {5,7,9} with fetched {5,9} give 5's record, an empty record with sid 7, then 9's record.
        if (next < fetched.size() && fetched.at(next).sid == keys.at(i))
            rows[i] = fetched.at(next++);
        else
            rows[i].sid = keys.at(i);
    }
    return rows;
}

SentRecord SentRecordsModel::recordAt(int row) const
{
    return row >= 0 && row < m_sids.size() ? m_cache.at(m_sids, row) : SentRecord{};
}

QVariant SentRecordsModel::fieldData(int row, int column, int) const
{
    const SentRecord& record = m_cache.at(m_sids, row);
    switch (column) {
    case Status:
        return record.tag;
    case Count:
        // Placeholder records have an empty intime, so a vanished row shows no count rather than
        // 0.
        return record.intime.isEmpty() ? QVariant() : QVariant(record.num);
    case Time:
        return record.intime;
    case Scheduled:
        return record.otime;
    case Message:
        return record.msg;
    default:
        return {};
    }
}
