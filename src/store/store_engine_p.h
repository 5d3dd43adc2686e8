#pragma once

// What Database and Statement ask of an engine: the encrypted file (database.cpp) or a
// team's PostgreSQL database (team_engine.cpp). Only src/store sees this.

#include "store/database.h"

#include <QString>
#include <QVariant>

#include <memory>

class StatementEngine
{
public:
    virtual ~StatementEngine() = default;

    virtual int parameterCount() const = 0;
    virtual void bind(int index, const QVariant& value) = 0; // index from 1
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual int changes() const = 0;

    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    virtual QVariant value(int column) const = 0;
    virtual QString text(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    virtual bool isNull(int column) const = 0;
};

// A change notice another connection sent on `channel`.
struct StoreNotice
{
    QString channel;
    int sender = 0; // the sending connection's backendId()
};

class StoreEngine
{
public:
    virtual ~StoreEngine() = default;

    virtual Database::Engine kind() const = 0;
    virtual bool isOpen() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual std::unique_ptr<StatementEngine> prepare(const QString& sql) = 0;
    virtual qint64 lastInsertId() = 0;
    virtual void executeScript(const QString& sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual void setBusyTimeout(int milliseconds) = 0;
    virtual std::unique_ptr<Database> sibling() const = 0;
    virtual QString identifier(const QString& name) const = 0;
    virtual QString containsTest(const QString& column) const = 0;
    virtual void checkpoint() = 0;
    virtual void releaseMemory() {}
    virtual void backupTo(const QString& destination) = 0;
    // Change notices of other connections (the team engine's LISTEN); the file has none.
    virtual void listen(const QStringList& channels) { Q_UNUSED(channels); }
    virtual int notificationSocket() { return -1; }
    virtual QList<StoreNotice> takeNotifications() { return {}; }
    // The server's id of this connection, as a notice's sender gives it; 0 when there is none.
    virtual int backendId() { return 0; }
};

std::unique_ptr<StoreEngine> MakeTeamEngine(const TeamConnection& team);

// What an ATTACH ... KEY takes to give a copy of the local file at `path` its key: the key
// already derived for the file and its salt, or the password where there is none yet.
QString LocalCopyKey(const QString& path, const QString& password);
