#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class Database;
struct QueryResult;

// One listing of the sent-records page as the conditions it was run with, so that the
// export can run exactly the same statement again.
struct SentRecordsQuery
{
    enum class Kind {
        Initial, // the newest 10000 rows of the account
        Status,  // all rows of the account, or those whose status starts with `status`
        Search,  // rows between the two days whose message contains `key`, oldest first
    };

    Kind kind = Kind::Initial;
    QString account; // trimmed when the query is made
    QString status;  // Status: the first two characters of `tag`, empty for all rows
    QDate firstDay;  // Search
    QDate lastDay;   // Search
    QString key;     // Search: found literally

    static SentRecordsQuery Initial(const QString& account);
    static SentRecordsQuery ByStatus(const QString& account, const QString& status);
    static SentRecordsQuery Search(const QString& account, QDate firstDay, QDate lastDay, const QString& key);

    // The statement's WHERE, ORDER BY and LIMIT clauses and their bound values.
    QString clauses(const Database& db) const;
    QVariantList parameters() const;
};

inline constexpr int kInitialListingLimit = 10000;

// One row of table `send` as the page shows it.
struct SentRecord
{
    qint64 sid = 0;
    QString mobno;
    qint64 num = 0;
    QVariant msg; // null stays null
    QString tag;
    QString intime;
    QString otime; // the scheduled sending time; empty for an immediate send
};

// The page's operations on table `send`, without windows. Every value is a bound parameter.
class SentRecords
{
public:
    explicit SentRecords(Database& db);

    // The keys (`sid`) of the listing's rows, in its order: small enough to hold for a
    // listing of hundreds of thousands of rows, whose fields are read as they are shown.
    QList<qint64> ListKeys(const SentRecordsQuery& query);
    // The rows with these keys, in the order given; a key whose row is gone is left out.
    QList<SentRecord> Fetch(const QList<qint64>& sids);
    // The whole listing with the export's fields (mobno, tag, intime, msg), in its order.
    QueryResult ListForExport(const SentRecordsQuery& query);
    // Deletes the rows one by one; stops silently at the first failure, so the rows deleted
    // before it stay deleted. Returns the keys actually deleted.
    QList<qint64> Delete(const QList<qint64>& sids);

private:
    Database& m_db;
};

// The numbers of a `mobno` text, one a line: every "," becomes a line break and every line
// break (CR LF, lone CR, lone LF, LF CR) is written as CR LF; nothing is added at the end.
QString NumbersText(const QString& mobno);

// The number list's text after a re-send of rows with these `mobno` texts, in order: each
// row's numbers start on a line of their own after the existing lines and end with a line
// break. Line breaks are CR LF.
QString ResendText(const QString& listText, const QStringList& mobnos);

// The name a numbers text is saved under: ".text" is always appended.
QString NumbersFileName(const QString& chosenName);
