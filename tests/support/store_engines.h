#pragma once

// The engine a store test runs on. A test registered with quillo_add_test(... TEAM ...) runs
// twice: on the encrypted file, and as <name>_team with QUILLO_TEST_ENGINE=team on a team
// database of the private test server (tests/support/team_test_server.sh), whose connection
// string is in the file QUILLO_TEST_TEAM_SERVER names. Each test process gets a database of
// its own on that server, emptied and laid out again for every fixture.

#include "store/database.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTest>

#include <memory>

inline bool TestingTeamEngine()
{
    return qEnvironmentVariable("QUILLO_TEST_ENGINE") == QStringLiteral("team");
}

// The test server's own connection string (its maintenance database).
inline QString TeamTestServerConninfo()
{
    QFile file(qEnvironmentVariable("QUILLO_TEST_TEAM_SERVER"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no team test server: %s cannot be read", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll()).trimmed();
}

// The connection string of this process's own database on the test server, made at the
// first call.
inline QString TeamTestConninfo()
{
    static const QString conninfo = [] {
        const QString server = TeamTestServerConninfo();
        const QString name = QStringLiteral("quillo_test_%1").arg(QCoreApplication::applicationPid());
        Database maintenance(TeamConnection{server});
        // The name is made of the program's own digits; CREATE DATABASE takes no parameter.
        maintenance.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
        maintenance.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        return server + QStringLiteral(" dbname=") + name;
    }();
    return conninfo;
}

// A fresh team database, laid out by the program as a desktop's start-up does.
inline std::unique_ptr<Database> FreshTeamDatabase()
{
    auto db = std::make_unique<Database>(TeamConnection{TeamTestConninfo()});
    db->executeScript(QStringLiteral("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public;"));
    const SchemaUpgradeResult laidOut = UpgradeDatabaseSchema(*db);
    if (laidOut.outcome != SchemaUpgradeResult::Outcome::Upgraded)
        qFatal("team schema not laid out: %s", qPrintable(laidOut.message));
    return db;
}

// Skips a test of what only the local file has (its file, compaction, backup).
#define QUILLO_LOCAL_ENGINE_ONLY()                                                                                     \
    do {                                                                                                               \
        if (TestingTeamEngine())                                                                                       \
            QSKIP("the local file only");                                                                              \
    } while (false)

// Skips a test of what only the team database has.
#define QUILLO_TEAM_ENGINE_ONLY()                                                                                      \
    do {                                                                                                               \
        if (!TestingTeamEngine())                                                                                      \
            QSKIP("the team database only");                                                                           \
    } while (false)

// Makes every `event` ("INSERT", "UPDATE", "DELETE") on `table` fail, with `text` as the
// file engine's message, through a trigger of the engine in use.
inline void RefuseWrites(Database& db, const QString& table, const QString& event, const QString& text)
{
    if (db.isTeam()) {
        db.executeScript(
            QStringLiteral("CREATE FUNCTION refuse_write() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN RAISE EXCEPTION '%1'; END $$;"
                           "CREATE TRIGGER refuse BEFORE %2 ON %3 FOR EACH ROW EXECUTE FUNCTION refuse_write();")
                .arg(text, event, table));
        return;
    }
    db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, '%3'); END")
                .arg(event, table, text));
}
