#include "phrases/phrases.h"

#include "common/text.h"
#include "store/database.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kGuest = u"guest"_s;
const QString kInScope = u"(uid = ? OR uid = ?)"_s;
// The same test, kept off the file's owner index: the table is then read newest first in its
// own order, so a listing needs no sort and stops at its limit, and a search reads each row
// once instead of looking up every row of the account through the index. The server's
// planner makes that choice itself.
const Database::Dialect kInScopeByScan{u"(+uid = ? OR +uid = ?)"_s, u"(uid = ? OR uid = ?)"_s};
// A plain substring test, both sides folded by the same function, and the same test without
// folding (SearchPhrases says when).
const Database::Dialect kMsgContains{u"instr(lower(msg), lower(?)) > 0"_s, u"strpos(lower(msg), lower(?)) > 0"_s};
const Database::Dialect kMsgHolds{u"instr(msg, ?) > 0"_s, u"strpos(msg, ?) > 0"_s};

} // namespace

PhrasesQuery PhrasesQuery::Recent(const QString& account)
{
    return {Kind::Recent, Trim(account), 0, {}};
}

PhrasesQuery PhrasesQuery::InCategory(const QString& account, qint32 category)
{
    return {Kind::Category, Trim(account), category, {}};
}

PhrasesQuery PhrasesQuery::Search(const QString& account, const QString& key)
{
    return {Kind::Search, Trim(account), 0, Trim(key)};
}

PhrasesQuery PhrasesQuery::Own(const QString& account)
{
    return {Kind::Own, Trim(account), 0, {}};
}

Phrases::Phrases(Database& db) : m_db(db) {}

QList<qint64> Phrases::ids(const QString& sql, const QVariantList& params)
{
    Statement statement(m_db, sql);
    statement.bindAll(params);
    QList<qint64> result;
    while (statement.step())
        result.append(statement.integer(0));
    return result;
}

QList<qint64> Phrases::ListRecentPhrases(const QString& account)
{
    return ids(u"SELECT id FROM mbsms WHERE %1 ORDER BY id DESC LIMIT ?"_s.arg(m_db.sql(kInScopeByScan)),
               {Trim(account), kGuest, kRecentRows});
}

QList<qint64> Phrases::ListPhrases(const QString& account, qint32 category)
{
    if (category == 0)
        return ids(u"SELECT id FROM mbsms WHERE %1 ORDER BY id DESC"_s.arg(kInScope), {Trim(account), kGuest});
    return ids(u"SELECT id FROM mbsms WHERE %1 AND tid = ? ORDER BY id DESC"_s.arg(kInScope),
               {Trim(account), kGuest, category});
}

QList<qint64> Phrases::SearchPhrases(const QString& account, const QString& key)
{
    // A plain substring test: the key has no wildcards to escape. lower() folds the letters
    // A to Z only, so a key without them is found as it is, and no row needs folding.
    const QString needle = Trim(key);
    const bool hasLetters =
        std::any_of(needle.begin(), needle.end(), [](QChar c) { return c.unicode() < 128 && c.isLetter(); });
    return ids(u"SELECT id FROM mbsms WHERE %1 AND %2 ORDER BY id DESC"_s.arg(
                   m_db.sql(kInScopeByScan), m_db.sql(hasLetters ? kMsgContains : kMsgHolds)),
               {Trim(account), kGuest, needle});
}

QList<qint64> Phrases::ListOwnPhrases(const QString& account)
{
    return ids(u"SELECT id FROM mbsms WHERE uid = ? ORDER BY id DESC"_s, {Trim(account)});
}

QList<qint64> Phrases::List(const PhrasesQuery& query)
{
    switch (query.kind) {
    case PhrasesQuery::Kind::Recent:
        return ListRecentPhrases(query.account);
    case PhrasesQuery::Kind::Category:
        return ListPhrases(query.account, query.category);
    case PhrasesQuery::Kind::Search:
        return SearchPhrases(query.account, query.key);
    case PhrasesQuery::Kind::Own:
        return ListOwnPhrases(query.account);
    }
    return {};
}

int Phrases::DeleteCategoryPhrases(const QString& account, qint32 category)
{
    return m_db.exec(u"DELETE FROM mbsms WHERE uid = ? AND tid = ?"_s, {Trim(account), category});
}

qint64 Phrases::AddPhrase(const QString& account, qint32 category, const QString& msg)
{
    m_db.exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES (?, ?, ?)"_s, {msg, category, Trim(account)});
    return m_db.lastInsertId();
}

bool Phrases::DeletePhrase(qint64 id)
{
    return m_db.exec(u"DELETE FROM mbsms WHERE id = ?"_s, {id}) > 0;
}

QList<PhraseRow> Phrases::Fetch(const QList<qint64>& ids)
{
    return RowsInOrder<PhraseRow>(
        m_db, u"SELECT id, msg FROM mbsms WHERE id"_s, ids,
        [](Statement& s) {
            return PhraseRow{s.integer(0), s.text(1)};
        },
        [](qint64 id) {
            return PhraseRow{id, {}};
        });
}

std::optional<QString> Phrases::PhraseText(qint64 id)
{
    Statement statement(m_db, u"SELECT msg FROM mbsms WHERE id = ?"_s);
    statement.bind(1, id);
    if (!statement.step())
        return std::nullopt;
    return statement.text(0);
}
