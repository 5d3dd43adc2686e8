#include "replies/replies.h"

#include "common/text.h"
#include "store/database.h"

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

QString RepliesQuery::clauses() const
{
    QString sql = u"FROM backsms b LEFT JOIN telbook t ON t.mobno = b.mobno WHERE b.uid = ?"_s;
    if (field == Field::Number)
        sql += u" AND b.mobno LIKE ? ESCAPE '\\'"_s;
    else if (field == Field::Text)
        sql += u" AND b.msg LIKE ? ESCAPE '\\'"_s;
    return sql + u" ORDER BY b.bid DESC"_s;
}

QVariantList RepliesQuery::parameters() const
{
    if (field == Field::None)
        return {account};
    return {account, ContainsPattern(key)};
}

Replies::Replies(Database& db) : m_db(db) {}

QList<ReplyRow> Replies::List(const RepliesQuery& query)
{
    Statement statement(m_db, u"SELECT b.bid, b.mobno, t.tname, b.msp, b.intime, b.msg "_s + query.clauses());
    statement.bindAll(query.parameters());
    QList<ReplyRow> rows;
    while (statement.step())
        rows.append({statement.integer(0), statement.text(1), statement.text(2), statement.text(3), statement.text(4),
                     statement.text(5)});
    return rows;
}

QueryResult Replies::ListForExport(const RepliesQuery& query)
{
    return m_db.query(u"SELECT b.mobno, t.tname, b.msp, b.intime, b.msg "_s + query.clauses(), query.parameters());
}

void Replies::Delete(qint64 bid)
{
    m_db.exec(u"DELETE FROM backsms WHERE bid = ?"_s, {bid});
}
