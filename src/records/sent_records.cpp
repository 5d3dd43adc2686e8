/*
 * Builds the statements of the sent-records page, runs them on table send, and turns stored number
 * lists into line text. A SentRecordsQuery is made by one of three factories. clauses and
 * parameters switch on the same kind, so each placeholder meets exactly one bound value, in order.
 * ListKeys and ListForExport put their own SELECT in front of those clauses, which is how an
 * export repeats a listing. The grid reads keys first and fields later through Fetch.
 */
#include "records/sent_records.h"

#include "common/text.h"
#include "store/database.h"

using namespace Qt::StringLiterals;

namespace {

// The day part of the stored intime text.
const QString kDayFormat = u"yyyy-MM-dd"_s;

} // namespace

SentRecordsQuery SentRecordsQuery::Initial(const QString& account)
{
    SentRecordsQuery query;
    query.kind = Kind::Initial;
    query.account = Trim(account);
    return query;
}

SentRecordsQuery SentRecordsQuery::ByStatus(const QString& account, const QString& status)
{
    SentRecordsQuery query;
    query.kind = Kind::Status;
    query.account = Trim(account);
    query.status = status;
    return query;
}

SentRecordsQuery SentRecordsQuery::Search(const QString& account, QDate firstDay, QDate lastDay, const QString& key)
{
    SentRecordsQuery query;
    query.kind = Kind::Search;
    query.account = Trim(account);
    query.firstDay = firstDay;
    query.lastDay = lastDay;
    query.key = key;
    return query;
}

QString SentRecordsQuery::clauses(const Database& db) const
{
    switch (kind) {
    case Kind::Initial:
        // Two placeholders, the account and kInitialListingLimit, listed newest key first.
        return u"WHERE uid = ? ORDER BY sid DESC LIMIT ?"_s;
    case Kind::Status:
        // The tree's root item has an empty status, which drops the tag test and lists the whole
        // account.
        if (status.isEmpty())
            return u"WHERE uid = ? ORDER BY sid DESC"_s;
        // The status is compared with the first two characters of tag, so 成功 matches every tag
        // that begins with it.
        return u"WHERE uid = ? AND substr(tag, 1, 2) = ? ORDER BY sid DESC"_s;
    case Kind::Search:
        // Both bounds exclusive; the stored time is text of the form "yyyy-MM-dd HH:mm:ss".
        return u"WHERE uid = ? AND intime > ? AND intime < ? AND %1 ORDER BY sid ASC"_s.arg(db.containsTest(u"msg"_s));
    }
    return {};
}

QVariantList SentRecordsQuery::parameters() const
{
    switch (kind) {
    case Kind::Initial:
        return {account, kInitialListingLimit};
    case Kind::Status:
        if (status.isEmpty())
            return {account};
        return {account, status};
    case Kind::Search:
        // The bounds run from the first second of firstDay to the last second of lastDay. Because
        // both comparisons are strict, a row stamped exactly 00:00:00 on firstDay or 23:59:59 on
        // lastDay falls outside.
        return {account, firstDay.toString(kDayFormat) + u" 00:00:00"_s, lastDay.toString(kDayFormat) + u" 23:59:59"_s,
                ContainsPattern(key)};
    }
    return {};
}

SentRecords::SentRecords(Database& db) : m_db(db) {}

QList<qint64> SentRecords::ListKeys(const SentRecordsQuery& query)
{
    // Only sid is read, so a listing holds one integer per row.
    Statement statement(m_db, u"SELECT sid FROM send "_s + query.clauses(m_db));
    statement.bindAll(query.parameters());
    QList<qint64> keys;
    while (statement.step())
        keys.append(statement.integer(0));
    return keys;
}

QList<SentRecord> SentRecords::Fetch(const QList<qint64>& sids)
{
    // RowsInOrder is given the statement up to "WHERE sid", the keys, and a reader for one row.
    // The reader's column positions follow the SELECT list.
    return RowsInOrder<SentRecord>(m_db, u"SELECT sid, mobno, num, msg, tag, intime, otime FROM send WHERE sid"_s, sids,
                                   [](Statement& statement) {
                                       SentRecord row;
                                       row.sid = statement.integer(0);
                                       row.mobno = statement.text(1);
                                       row.num = statement.integer(2);
                                       // A null msg is kept apart from an empty message.
                                       row.msg = statement.isNull(3) ? QVariant() : QVariant(statement.text(3));
                                       row.tag = statement.text(4);
                                       row.intime = statement.text(5);
                                       row.otime = statement.text(6);
                                       return row;
                                   });
}

QueryResult SentRecords::ListForExport(const SentRecordsQuery& query)
{
    // Uses the same clauses and values as ListKeys, so the export has the listing's rows in the
    // listing's order.
    return m_db.query(u"SELECT mobno, tag, intime, msg FROM send "_s + query.clauses(m_db), query.parameters());
}

QList<qint64> SentRecords::Delete(const QList<qint64>& sids)
{
    QList<qint64> deleted;
    try {
        for (qint64 sid : sids) {
            // Each key is its own statement, which is why a failure part way through leaves the
            // earlier rows deleted.
            m_db.exec(u"DELETE FROM send WHERE sid = ?"_s, {sid});
            deleted.append(sid);
        }
    } catch (const StoreError&) {
        // Errors during delete end it without a message; what was deleted stays deleted.
    }
    return deleted;
}

QString NumbersText(const QString& mobno)
{
    QString text;
    // Reserves an eighth more room, since each comma grows from one character to two.
    text.reserve(mobno.size() + mobno.size() / 8);
    for (qsizetype i = 0; i < mobno.size(); ++i) {
        const QChar c = mobno.at(i);
        if (c == u',') {
            text += u"\r\n"_s;
        } else if (c == u'\r' || c == u'\n') {
            // CR LF and LF CR are one line break, a lone CR or LF is one too.
            const QChar pair = c == u'\r' ? u'\n' : u'\r';
            // "a\r\nb" and "a\n\rb" both give "a\r\nb", while "a\n\nb" gives two breaks, because
            // LF LF is not a pair.
            if (i + 1 < mobno.size() && mobno.at(i + 1) == pair)
                ++i;
            text += u"\r\n"_s;
        } else {
            text += c;
        }
    }
    return text;
}

QString ResendText(const QString& listText, const QStringList& mobnos)
{
    QString text = listText;
    for (const QString& mobno : mobnos) {
        // A list whose last line has no break gets one first, so new numbers never join that line:
        // "138" plus {"139,137"} gives "138\r\n139\r\n137\r\n".
        if (!text.isEmpty() && !text.endsWith(u'\n') && !text.endsWith(u'\r'))
            text += u"\r\n"_s;
        text += NumbersText(mobno);
        text += u"\r\n"_s;
    }
    return text;
}

QString NumbersFileName(const QString& chosenName)
{
    // The suffix is appended even after an existing extension: "list.txt" is saved as
    // "list.txt.text".
    return chosenName + u".text"_s;
}
