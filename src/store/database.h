#pragma once

#include "common/error.h"
#include "store/store_failure.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A failure of the local database; message() is for the user (StoreFailureText of the
// engine's failure), the engine's own text goes to the log.
class StoreError : public QuilloError
{
public:
    explicit StoreError(const QString& message, StoreFailure failure = StoreFailure::Other)
        : QuilloError(message), m_failure(failure)
    {
    }

    StoreFailure failure() const noexcept { return m_failure; }

private:
    StoreFailure m_failure;
};

// Rows of a query, for the pages' grids. Values are null, qint64, double, QString or QByteArray.
struct QueryResult
{
    QStringList columns;
    QList<QVariantList> rows;
};

// One connection to the encrypted database file. It is set up without touching the file
// and opens at its first use (and again after close()), with the password, in WAL mode
// and with a busy time-out, so that a second connection - a worker, another process -
// waits for a lock instead of failing. Every outside value travels as a bound parameter:
// no value is ever pasted into SQL text. Not thread-safe: one connection per thread.
class Database
{
public:
    enum class OpenMode { Existing, Create };

    Database(QString path, QString password, OpenMode mode = OpenMode::Existing);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return m_path; }
    bool isOpen() const { return m_db != nullptr; }
    void open();
    void close();

    // Runs one statement, committed on its own; returns the number of rows it changed.
    int exec(const QString& sql, const QVariantList& params = {});
    QueryResult query(const QString& sql, const QVariantList& params = {});
    // The first column of the first row, or a null QVariant when there is no row.
    QVariant scalar(const QString& sql, const QVariantList& params = {});
    qint64 lastInsertId() const;
    // Runs several statements of constant SQL text (the schema); never for outside values.
    void executeScript(const QString& sql);
    // How long a statement waits for another connection's lock before it fails.
    void setBusyTimeout(int milliseconds);

    // Another connection to the same file with the same password and the default busy
    // time-out, not yet open, for a worker thread.
    std::unique_ptr<Database> sibling() const;

    // Gives the page cache this connection does not use back, and the process's freed heap to
    // the system: after a transaction that filled a large cache.
    void releaseMemory();

    // Folds the write-ahead log into the database file.
    void checkpoint();
    // Writes a consistent copy of the whole database, with the same password, to
    // destination (replaced if present), while this and other connections stay open.
    void backupTo(const QString& destination);

    sqlite3* handle();

private:
    QString m_path;
    QString m_password;
    OpenMode m_mode;
    int m_busyTimeoutMs = 10000;
    sqlite3* m_db = nullptr;
};

// A prepared statement with bound parameters and typed reads of the current row.
class Statement
{
public:
    Statement(Database& db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QVariant& value); // index from 1
    Statement& bindAll(const QVariantList& values);
    bool step(); // true while a row is available
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    [[noreturn]] void fail() const;

    Database& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// A write transaction on one connection (BEGIN IMMEDIATE, so it waits for other writers at
// the start instead of failing half-way). Rolled back unless commit() was called.
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

// The argument for a "contains" test written as `column LIKE ? ESCAPE '\'`: the key is
// matched literally, so a typed "%" or "_" is no wildcard. Letter case is ignored by
// LIKE (ASCII letters); a null column never matches, also for an empty key.
QString ContainsPattern(const QString& key);

// Runs `select` + " IN (?, ...)" over `ids`, in blocks of one placeholder a key, and calls
// onRow(Statement&) for each row found (in the database's order, not that of `ids`).
template <typename OnRow> void ForEachRowIn(Database& db, const QString& select, const QList<qint64>& ids, OnRow onRow)
{
    constexpr qsizetype kBlock = 500;
    for (qsizetype start = 0; start < ids.size(); start += kBlock) {
        const qsizetype count = qMin(kBlock, ids.size() - start);
        QString sql = select + QStringLiteral(" IN (?");
        for (qsizetype i = 1; i < count; ++i)
            sql += QStringLiteral(",?");
        sql += u')';
        Statement statement(db, sql);
        for (qsizetype i = 0; i < count; ++i)
            statement.bind(int(i + 1), ids.at(start + i));
        while (statement.step())
            onRow(statement);
    }
}

// The rows of `ids` in the order of `ids`: read by ForEachRowIn with the key in the select's
// first column, each made by makeRow(Statement&). A key no longer in the table gives no row,
// or missing(key) when given (a grid whose rows keep their places).
template <typename Row, typename MakeRow>
QList<Row> RowsInOrder(Database& db, const QString& select, const QList<qint64>& ids, MakeRow makeRow,
                       const std::function<Row(qint64)>& missing = {})
{
    QHash<qint64, Row> found;
    found.reserve(ids.size());
    ForEachRowIn(db, select, ids,
                 [&](Statement& statement) { found.insert(statement.integer(0), makeRow(statement)); });
    QList<Row> rows;
    rows.reserve(ids.size());
    for (qint64 id : ids) {
        const auto it = found.constFind(id);
        if (it != found.cend())
            rows.append(*it);
        else if (missing)
            rows.append(missing(id));
    }
    return rows;
}
