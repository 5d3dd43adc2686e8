/*
 * Builds and runs the replies page's statements on table `backsms`. A RepliesQuery holds the
 * trimmed account, the search field and the key, and clauses and parameters turn it into one
 * shared FROM, WHERE and ORDER BY text with its bound values. ListKeys and ListForExport both use
 * that text, so they see the same rows in the same order. ListKeys reads only (bid, contact id)
 * pairs, newest first. Fetch later fills given keys with the reply fields, the contact name and
 * the opt-out mark, keeping the order of the keys.
 */
#include "replies/replies.h"

#include "common/text.h"
#include "store/database.h"
#include "store/opt_out_list.h"

#include <QHash>

using namespace Qt::StringLiterals;

RepliesQuery RepliesQuery::All(const QString& account)
{
    RepliesQuery query;
    query.account = Trim(account);
    return query;
}

RepliesQuery RepliesQuery::Search(const QString& account, Field field, const QString& key)
{
    RepliesQuery query;
    query.account = Trim(account);
    query.field = field;
    query.key = key;
    return query;
}

QString RepliesQuery::clauses(const Database& db) const
{
    // The LEFT JOIN keeps replies with no contact of that number, giving a null `t.id`. A number
    // that two contacts share gives two rows for the same bid.
    QString sql = u"FROM backsms b LEFT JOIN telbook t ON t.mobno = b.mobno WHERE b.uid = ?"_s;
    // Number and Text each add one placeholder, which parameters() fills with the key as its
    // second value. None adds no placeholder, so parameters() gives just the account.
    if (field == Field::Number)
        sql += u" AND "_s + db.containsTest(u"b.mobno"_s);
    else if (field == Field::Text)
        sql += u" AND "_s + db.containsTest(u"b.msg"_s);
    return sql + u" ORDER BY b.bid DESC"_s;
}

QVariantList RepliesQuery::parameters() const
{
    if (field == Field::None)
        return {account};
    return {account, ContainsPattern(key)};
}

Replies::Replies(Database& db) : m_db(db) {}

QList<ReplyKey> Replies::ListKeys(const RepliesQuery& query)
{
    Statement statement(m_db, u"SELECT b.bid, t.id "_s + query.clauses(m_db));
    statement.bindAll(query.parameters());
    QList<ReplyKey> keys;
    while (statement.step())
        keys.append({statement.integer(0), statement.isNull(1) ? 0 : statement.integer(1)});
    return keys;
}

QList<ReplyRow> Replies::Fetch(const QList<ReplyKey>& keys)
{
    QList<qint64> bids;
    QList<qint64> contacts;
    for (const ReplyKey& key : keys) {
        bids.append(key.bid);
        // Contact 0 means "no contact" and is not looked up.
        if (key.contact != 0)
            contacts.append(key.contact);
    }
    QHash<qint64, ReplyRow> replies;
    QHash<qint64, QString> owners;
    ForEachRowIn(m_db, u"SELECT bid, mobno, msp, intime, msg, uid FROM backsms WHERE bid"_s, bids,
                 [&replies, &owners](Statement& s) {
                     replies.insert(s.integer(0), {s.integer(0), s.text(1), {}, s.text(2), s.text(3), s.text(4)});
                     // The owner is case-folded so that accounts differing only in letter case
                     // share one opt-out lookup below.
                     owners.insert(s.integer(0), s.text(5).toCaseFolded());
                 });
    // The mark is a help, not a need: a file without the list (an upgrade that failed) lists
    // the replies unmarked.
    try {
        OptOutList optOut(m_db);
        QHash<QString, QSet<QString>> optOutByAccount;
        // Each owner's opt-out numbers are read once into optOutByAccount. For example, 500
        // replies of one account cost one Numbers call.
        for (auto it = replies.begin(); it != replies.end(); ++it) {
            const QString& owner = owners.value(it.key());
            if (!optOutByAccount.contains(owner))
                optOutByAccount.insert(owner, optOut.Numbers(owner));
            it->optedOut = optOutByAccount.value(owner).contains(OptOutList::Normalize(it->mobno));
        }
    } catch (const StoreError&) {
    }
    QHash<qint64, QString> names;
    ForEachRowIn(m_db, u"SELECT id, tname FROM telbook WHERE id"_s, contacts,
                 [&names](Statement& s) { names.insert(s.integer(0), s.text(1)); });
    QList<ReplyRow> rows;
    rows.reserve(keys.size());
    for (const ReplyKey& key : keys) {
        // A bid missing from `replies` (deleted since the listing) yields an empty row. Its bid is
        // set from the key, so the row still has its bid. Rows of a shared bid copy the same
        // fields and differ only in `tname`.
        ReplyRow row = replies.value(key.bid);
        row.bid = key.bid;
        row.tname = names.value(key.contact);
        rows.append(std::move(row));
    }
    return rows;
}

QueryResult Replies::ListForExport(const RepliesQuery& query)
{
    // Uses the same clauses and parameters as ListKeys, so the export holds the listed rows in the
    // listed order.
    return m_db.query(u"SELECT b.mobno, t.tname, b.msp, b.intime, b.msg "_s + query.clauses(m_db), query.parameters());
}

void Replies::Delete(qint64 bid)
{
    m_db.exec(u"DELETE FROM backsms WHERE bid = ?"_s, {bid});
}
