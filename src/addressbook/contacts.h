#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <chrono>
#include <memory>

class Database;
class Statement;
struct QueryResult;

// One listing of the contacts page as the conditions it was run with, so that a refresh and
// the export run exactly the same statement again.
struct ContactsQuery
{
    enum class Kind {
        Category, // the account's contacts, all of them for category 0, else those filed under it
        Search,   // the account's contacts whose name or number contains the key, any category
    };

    Kind kind = Kind::Category;
    QString account;     // trimmed when the query is made
    qint64 category = 0; // Category
    bool byName = true;  // Search: `tname`, else `mobno`
    QString key;         // Search: found literally, letter case ignored

    static ContactsQuery ListContacts(const QString& account, qint64 category);
    static ContactsQuery SearchContacts(const QString& account, bool byName, const QString& key);

    // The statement's WHERE clause and its bound values.
    QString clauses(const Database& db) const;
    QVariantList parameters() const;
};

// One row of table `telbook`.
struct TelbookRow
{
    qint64 id = 0; // 0 for a contact not stored yet
    QString mobno;
    QString tname;
    QString othertel;
    QString memo;
    QString uid;
    qint64 tid = 0;
    QString intime;
};

// A new contact of the page: filed under the current category of the account; the other
// fields come from the user.
TelbookRow NewContact(const QString& account, qint64 category);

// The number check of the page: a non-empty run of decimal digits, with at most one point
// that is neither the first nor the last character.
bool IsValidNumber(QStringView number);

// The contacts page's operations on table `telbook`, without windows. Every value is a
// bound parameter.
// The keys of a listing read a slice at a time on the caller's connection, so that a page
// shows its first rows before the last are found: a search reads every contact of the
// account, which takes a second for a hundred thousand. Keys come in the order ListKeys gives.
class ContactKeyReader
{
public:
    ContactKeyReader(Database& db, const ContactsQuery& query);
    ~ContactKeyReader();
    ContactKeyReader(const ContactKeyReader&) = delete;
    ContactKeyReader& operator=(const ContactKeyReader&) = delete;

    // Further keys: at most `count`, and no more once reading has taken `budget`.
    QList<qint64> next(qsizetype count, std::chrono::milliseconds budget);
    bool atEnd() const { return m_atEnd; }

private:
    std::unique_ptr<Statement> m_statement;
    bool m_atEnd = false;
};

class Contacts
{
public:
    explicit Contacts(Database& db);

    // The keys (`id`) of the listing's rows, in the order the database gives them: small
    // enough to hold for a listing of hundreds of thousands of rows, read as they are shown.
    QList<qint64> ListKeys(const ContactsQuery& query);
    // The same keys, a slice at a time.
    std::unique_ptr<ContactKeyReader> ReadKeys(const ContactsQuery& query);
    // The rows with these keys, in the order given; a key whose row is gone is left out.
    QList<TelbookRow> Fetch(const QList<qint64>& ids);
    // The whole listing at once.
    QList<TelbookRow> List(const ContactsQuery& query) { return Fetch(ListKeys(query)); }
    // The export's fields (mobno, tname, othertel, memo), same order.
    QueryResult ListForExport(const ContactsQuery& query);

    // Stores a new contact; returns its `id`.
    qint64 Insert(const TelbookRow& row);
    // Stores the user's fields (mobno, tname, othertel, memo) of an existing contact.
    void Update(const TelbookRow& row);

    // Files every contact of `ids` under `category`, in one transaction: all of them move, or
    // (on any failure, which is thrown) none.
    void MoveContacts(const QList<qint64>& ids, qint64 category);
    // Deletes the account's contacts filed directly under `category`; returns how many.
    int DeleteCategoryContacts(const QString& account, qint64 category);
    // Deletes the contacts of `ids` in one transaction: all of them or (thrown) none.
    void DeleteContacts(const QList<qint64>& ids);

private:
    Database& m_db;
};

// The numbers handed to the send page: each row's `mobno` in the order given (the order of
// ticking), duplicates kept.
QStringList SelectedNumbers(const QList<TelbookRow>& rowsInTickOrder);
