/*
 * Builds and runs the `telbook` statements of the contacts page. A ContactsQuery turns its kind
 * into a WHERE clause and a matching list of bound values, and ListKeys, ContactKeyReader and
 * ListForExport each append that clause to their own SELECT, so a listing, its slices and its
 * export read the same rows. Listings read keys first; Fetch reads the rows for given keys
 * afterwards through RowsInOrder. Moves and deletes of many contacts share one helper that reruns
 * a single prepared statement once per id inside a transaction.
 */
#include "addressbook/contacts.h"

#include "common/text.h"
#include "store/database.h"

#include <QDeadlineTimer>
#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// Runs `sql` once per id with the id bound last, inside one transaction.
void ForEachIdInTransaction(Database& db, const QString& sql, const QVariantList& leading, const QList<qint64>& ids)
{
    // With no ids no transaction is opened, so an empty move or delete touches the database not at
    // all.
    if (ids.isEmpty())
        return;
    Transaction transaction(db);
    {
        // The inner braces end the statement before commit is called; commit is reached only after
        // every id has run, which is what the header's all-or-none promise rests on.
        Statement statement(db, sql);
        for (qint64 id : ids) {
            // The one prepared statement is reset and bound afresh for each id, the leading values
            // first: for MoveContacts the category goes to placeholder 1 and the id to placeholder
            // 2.
            statement.reset();
            int index = 1;
            for (const QVariant& value : leading)
                statement.bind(index++, value);
            statement.bind(index, id);
            // An UPDATE or DELETE yields no rows, so stepping until step() returns false simply
            // runs it to completion.
            while (statement.step()) {
            }
        }
    }
    transaction.commit();
}

} // namespace

ContactsQuery ContactsQuery::ListContacts(const QString& account, qint64 category)
{
    ContactsQuery query;
    query.kind = Kind::Category;
    query.account = Trim(account);
    query.category = category;
    return query;
}

ContactsQuery ContactsQuery::SearchContacts(const QString& account, bool byName, const QString& key)
{
    ContactsQuery query;
    query.kind = Kind::Search;
    query.account = Trim(account);
    query.byName = byName;
    query.key = key;
    return query;
}

QString ContactsQuery::clauses(const Database& db) const
{
    // The search column is `tname` when byName, else `mobno`; the containment test's text comes
    // from the database, and its pattern is the second value of parameters().
    if (kind == Kind::Search)
        return u"WHERE uid = ? AND "_s + db.containsTest(byName ? u"tname"_s : u"mobno"_s);
    // The root lists every contact of the account, whatever its category.
    return category == 0 ? u"WHERE uid = ?"_s : u"WHERE uid = ? AND tid = ?"_s;
}

QVariantList ContactsQuery::parameters() const
{
    // The values must match the placeholders of clauses() in number and order: account then
    // pattern, account alone for category 0, else account then category.
    if (kind == Kind::Search)
        return {account, ContainsPattern(key)};
    if (category == 0)
        return {account};
    return {account, category};
}

TelbookRow NewContact(const QString& account, qint64 category)
{
    TelbookRow row;
    row.uid = Trim(account);
    row.tid = category;
    return row;
}

bool IsValidNumber(QStringView number)
{
    // A leading or trailing point fails at once; then every character must be a digit or a point:
    // "5.5" passes, ".5", "5." and "5a" fail, and "5.5.5" fails on the count of points.
    if (number.isEmpty() || number.front() == u'.' || number.back() == u'.')
        return false;
    int points = 0;
    for (QChar c : number) {
        if (c == u'.')
            ++points;
        else if (c < u'0' || c > u'9')
            return false;
    }
    return points <= 1;
}

ContactKeyReader::ContactKeyReader(Database& db, const ContactsQuery& query)
    : m_statement(std::make_unique<Statement>(db, u"SELECT id FROM telbook "_s + query.clauses(db)))
{
    m_statement->bindAll(query.parameters());
}

ContactKeyReader::~ContactKeyReader() = default;

QList<qint64> ContactKeyReader::next(qsizetype count, std::chrono::milliseconds budget)
{
    QList<qint64> keys;
    const QDeadlineTimer deadline(budget);
    // The deadline is tested only once a key is held, so each call returns at least one key unless
    // the listing has ended, however small the budget.
    while (!m_atEnd && keys.size() < count) {
        if (!keys.isEmpty() && deadline.hasExpired())
            break;
        if (m_statement->step()) {
            keys.append(m_statement->integer(0));
        } else {
            m_atEnd = true;
            // From here m_atEnd stays true, so the loop never reaches the released statement
            // again.
            m_statement.reset(); // the read ends now, not when the reader goes
        }
    }
    return keys;
}

Contacts::Contacts(Database& db) : m_db(db) {}

QList<qint64> Contacts::ListKeys(const ContactsQuery& query)
{
    Statement statement(m_db, u"SELECT id FROM telbook "_s + query.clauses(m_db));
    statement.bindAll(query.parameters());
    QList<qint64> keys;
    while (statement.step())
        keys.append(statement.integer(0));
    return keys;
}

std::unique_ptr<ContactKeyReader> Contacts::ReadKeys(const ContactsQuery& query)
{
    return std::make_unique<ContactKeyReader>(m_db, query);
}

QList<TelbookRow> Contacts::Fetch(const QList<qint64>& ids)
{
    // The lambda reads the selected columns by position into TelbookRow's fields in declaration
    // order; the column list and the struct's order must change together.
    return RowsInOrder<TelbookRow>(m_db,
                                   u"SELECT id, mobno, tname, othertel, memo, uid, tid, intime FROM telbook WHERE id"_s,
                                   ids, [](Statement& s) {
                                       return TelbookRow{s.integer(0), s.text(1), s.text(2),    s.text(3),
                                                         s.text(4),    s.text(5), s.integer(6), s.text(7)};
                                   });
}

QueryResult Contacts::ListForExport(const ContactsQuery& query)
{
    return m_db.query(u"SELECT mobno, tname, othertel, memo FROM telbook "_s + query.clauses(m_db), query.parameters());
}

qint64 Contacts::Insert(const TelbookRow& row)
{
    // `id` and `intime` are not written; the new key is read back from the connection right after
    // the insert.
    m_db.exec(u"INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) VALUES (?, ?, ?, ?, ?, ?)"_s,
              {row.mobno, row.tname, row.othertel, row.memo, row.uid, row.tid});
    return m_db.lastInsertId();
}

void Contacts::Update(const TelbookRow& row)
{
    // Only the four user fields change: `uid` and `tid` are kept, and a change of category goes
    // through MoveContacts.
    m_db.exec(u"UPDATE telbook SET mobno = ?, tname = ?, othertel = ?, memo = ? WHERE id = ?"_s,
              {row.mobno, row.tname, row.othertel, row.memo, row.id});
}

void Contacts::MoveContacts(const QList<qint64>& ids, qint64 category)
{
    ForEachIdInTransaction(m_db, u"UPDATE telbook SET tid = ? WHERE id = ?"_s, {category}, ids);
}

int Contacts::DeleteCategoryContacts(const QString& account, qint64 category)
{
    // The account is trimmed as the queries trim theirs, so the same account matches; the count is
    // what exec reports.
    return m_db.exec(u"DELETE FROM telbook WHERE uid = ? AND tid = ?"_s, {Trim(account), category});
}

void Contacts::DeleteContacts(const QList<qint64>& ids)
{
    ForEachIdInTransaction(m_db, u"DELETE FROM telbook WHERE id = ?"_s, {}, ids);
}

QStringList SelectedNumbers(const QList<TelbookRow>& rowsInTickOrder)
{
    QStringList numbers;
    numbers.reserve(rowsInTickOrder.size());
    for (const TelbookRow& row : rowsInTickOrder)
        numbers.append(row.mobno);
    return numbers;
}
