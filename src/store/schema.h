#pragma once

#include <QString>

class Database;

// The layout version that schema.sql describes, kept in the file as PRAGMA user_version.
// 0: the files dbinit wrote before the version was kept. 1: the opt-out list and the send plans.
inline constexpr int kSchemaVersion = 2;

// The SQL text that lays out an empty local database (schema.sql, compiled in).
QString DatabaseSchemaSql();

// Creates a new encrypted database file with that layout and version. Refuses to touch an
// existing file.
void CreateDatabaseFile(const QString& path, const QString& password);

struct SchemaUpgradeResult
{
    enum class Outcome {
        Current,     // already at kSchemaVersion
        Upgraded,    // brought up from `fromVersion`
        Unavailable, // no file, or it cannot be opened: pages report that at their first use
        TooNew,      // written by a newer program; left untouched
        Failed,      // an upgrade step failed; rolled back, the file is as it was
    };
    Outcome outcome = Outcome::Current;
    int fromVersion = 0;
    QString message; // for the user, with TooNew and Failed
};

// Brings an older database up to kSchemaVersion in one transaction, adding tables and
// indexes without touching any row. Never creates the file.
SchemaUpgradeResult UpgradeDatabaseSchema(Database& db);
