#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class Database;
struct QueryResult;

// One listing of the replies page as the conditions it was run with, so that the export
// and a delete can run the same statement again.
struct RepliesQuery
{
    enum class Field { None, Number, Text }; // None: the whole account listing

    QString account; // trimmed when the query is made
    Field field = Field::None;
    QString key; // found literally

    static RepliesQuery All(const QString& account);
    static RepliesQuery Search(const QString& account, Field field, const QString& key);

    // The statement's FROM, WHERE and ORDER BY clauses and their bound values.
    QString clauses(const Database& db) const;
    QVariantList parameters() const;
};

// A reply with the name of a contact of the same number; a reply whose number several
// contacts share is one row per contact.
struct ReplyRow
{
    qint64 bid = 0;
    QString mobno;
    QString tname; // empty without a contact
    QString msp;
    QString intime;
    QString msg;
    bool optedOut = false; // the sender is on the account's opt-out list
};

// A listed row: the reply and the contact whose name it shows (0 without one).
struct ReplyKey
{
    qint64 bid = 0;
    qint64 contact = 0;
    friend bool operator==(const ReplyKey&, const ReplyKey&) = default;
};

// The page's operations on table `backsms`, without windows. Every value is a bound parameter.
class Replies
{
public:
    explicit Replies(Database& db);

    // The listing's keys, newest first: small enough to hold for a listing of hundreds of
    // thousands of rows, whose fields are read as they are shown.
    QList<ReplyKey> ListKeys(const RepliesQuery& query);
    // One row per key, in the order given; a reply that has gone gives a row with only its `bid`.
    QList<ReplyRow> Fetch(const QList<ReplyKey>& keys);
    // The whole listing at once.
    QList<ReplyRow> List(const RepliesQuery& query) { return Fetch(ListKeys(query)); }
    // The export's fields (mobno, tname, msp, intime, msg), same order.
    QueryResult ListForExport(const RepliesQuery& query);
    void Delete(qint64 bid);

private:
    Database& m_db;
};
