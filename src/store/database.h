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

class StoreEngine;
class StatementEngine;

// A failure of the database; message() is for the user (StoreFailureText of the engine's
// failure, or for the team database a text naming the cause), the engine's own text goes to
// the log.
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

// How a team database is reached: a libpq connection string ("service=quillo" for an
// entry of pg_service.conf, or "host=... dbname=... sslmode=verify-full"). A password is
// never part of it: libpq takes it from ~/.pgpass or PGPASSWORD.
struct TeamConnection
{
    QString conninfo;
};

// One connection to the database: the encrypted file (the default) or a team's PostgreSQL
// database. It is set up without touching either and opens at its first use (and again after
// close(), or after the server's connection broke). The file opens with the password, in WAL
// mode and with a busy time-out, so that a second connection - a worker, another process -
// waits for a lock instead of failing. Every outside value travels as a bound parameter
// (written "?" in either engine): no value is ever pasted into SQL text. Where the engines'
// SQL differs, the statement picks its text with sql() from a Dialect beside it.
// Not thread-safe: one connection per thread.
class Database
{
public:
    enum class OpenMode { Existing, Create };
    enum class Engine { Local, Team };

    Database(QString path, QString password, OpenMode mode = OpenMode::Existing);
    explicit Database(const TeamConnection& team);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const;
    bool isTeam() const { return engine() == Engine::Team; }
    // The file of the local engine; for the team database, its connection string.
    const QString& path() const { return m_path; }
    bool isOpen() const;
    void open();
    void close();

    // One statement's text for each engine, where they differ.
    struct Dialect
    {
        QString local;
        QString team;
    };
    const QString& sql(const Dialect& dialect) const { return isTeam() ? dialect.team : dialect.local; }
    // A table or column name as SQL text, quoted, as the engine spells it (PostgreSQL folds
    // the names of the schema to lower case). Only for the program's own names.
    QString identifier(const QString& name) const;
    // The "contains" test of `column` for one parameter made by ContainsPattern: the key
    // matched literally, letter case ignored, a null column never matching.
    QString containsTest(const QString& column) const;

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

    // Another connection to the same database with the default busy time-out, not yet open,
    // for a worker thread.
    std::unique_ptr<Database> sibling() const;

    // Gives the page cache this connection does not use back, and the process's freed heap to
    // the system: after a transaction that filled a large cache.
    void releaseMemory();

    // The local file only (the team database is compacted and backed up by its server;
    // these throw there). Folds the write-ahead log into the database file.
    void checkpoint();
    // Writes a consistent copy of the whole database, with the same password, to
    // destination (replaced if present), while this and other connections stay open.
    void backupTo(const QString& destination);

    StoreEngine& engineImpl() { return *m_engine; }

private:
    QString m_path;
    std::unique_ptr<StoreEngine> m_engine;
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
    // Rows the statement's last run changed.
    int changes() const;

    int columnCount() const;
    QString columnName(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    std::unique_ptr<StatementEngine> m_impl;
};

// A write transaction on one connection (on the file BEGIN IMMEDIATE, so it waits for other
// writers at the start instead of failing half-way). Rolled back unless commit() was called.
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

// The argument for a "contains" test (Database::containsTest): the key is matched literally,
// so a typed "%" or "_" is no wildcard. A null column never matches, also for an empty key.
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
