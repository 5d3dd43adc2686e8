#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class Database;

// One listing of the phrase library as the conditions it was run with, so that the page can
// run its current list statement again (after an add or a delete).
struct PhrasesQuery
{
    enum class Kind { Recent, Category, Search, Own };

    Kind kind = Kind::Recent;
    QString account;     // trimmed when the query is made
    qint32 category = 0; // Category: 0 lists every phrase in scope
    QString key;         // Search: found literally, trimmed

    static PhrasesQuery Recent(const QString& account);
    static PhrasesQuery InCategory(const QString& account, qint32 category);
    static PhrasesQuery Search(const QString& account, const QString& key);
    static PhrasesQuery Own(const QString& account);
};

struct PhraseRow
{
    qint64 id = 0;
    QString msg;
};

// The phrase library's operations on table `mbsms`, without windows. A phrase is in an
// account's scope when it is its own or a "guest" one; every value is a bound parameter.
// Listings give row ids, newest first; the texts are read for the rows being shown.
class Phrases
{
public:
    static constexpr int kRecentRows = 100;

    explicit Phrases(Database& db);

    // The 100 newest phrases in scope.
    QList<qint64> ListRecentPhrases(const QString& account);
    // Every phrase in scope, and, for a category other than 0, only those filed directly under it.
    QList<qint64> ListPhrases(const QString& account, qint32 category);
    // The phrases in scope whose text contains the key literally, letter case ignored.
    QList<qint64> SearchPhrases(const QString& account, const QString& key);
    // The account's own phrases, without the guest ones.
    QList<qint64> ListOwnPhrases(const QString& account);
    QList<qint64> List(const PhrasesQuery& query);

    // Deletes the account's own phrases filed under the category (guest phrases stay);
    // returns how many went.
    int DeleteCategoryPhrases(const QString& account, qint32 category);
    // Stores a new phrase; throws StoreError when the database refuses it (too long).
    qint64 AddPhrase(const QString& account, qint32 category, const QString& msg);
    // Deletes the phrase whoever owns it; false when it was gone already.
    bool DeletePhrase(qint64 id);

    // The rows of the ids, in the order given; a phrase that has gone has an empty text.
    QList<PhraseRow> Fetch(const QList<qint64>& ids);
    // The phrase's text; none when it has gone.
    std::optional<QString> PhraseText(qint64 id);

private:
    QList<qint64> ids(const QString& sql, const QVariantList& params);

    Database& m_db;
};
