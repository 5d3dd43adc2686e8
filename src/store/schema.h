#pragma once

#include <QString>

class Database;

// The layout version that schema.sql describes, kept in the file as PRAGMA user_version.
// 0: the files dbinit wrote before the version was kept. 1: the opt-out list and the send plans.
// 2: batch states of the send plans. 3: scheduled times and per-batch messages. 4: the batch
// states in a table of their own.
inline constexpr int kSchemaVersion = 4;

// The layout version of a team database (team_schema.sql), kept in its table quillo_schema.
inline constexpr int kTeamSchemaVersion = 1;

// The SQL text that lays out an empty local database (schema.sql, compiled in).
QString DatabaseSchemaSql();
// The same for a team database (team_schema.sql).
QString TeamSchemaSql();

// Creates a new encrypted database file with that layout and version. Refuses to touch an
// existing file.
void CreateDatabaseFile(const QString& path, const QString& password);

struct SchemaUpgradeResult
{
    enum class Outcome {
        Current,     // already at kSchemaVersion
        Upgraded,    // brought up from `fromVersion` (0: a team database laid out)
        Unavailable, // no file, or it cannot be opened: pages report that at their first use;
                     // for the team database `message` says why
        TooNew,      // written by a newer program; left untouched
        Failed,      // an upgrade step failed; rolled back, the file is as it was
    };
    Outcome outcome = Outcome::Current;
    int fromVersion = 0;
    QString message; // for the user, with TooNew and Failed
};

// Brings an older database up to kSchemaVersion in one transaction, adding tables and
// indexes without touching any row but the states of open send plans, which move to a table
// of their own. Never creates the file. A team database is laid out when empty and brought
// up to kTeamSchemaVersion the same way, under an advisory lock, so that desktops starting
// at once wait for each other.
SchemaUpgradeResult UpgradeDatabaseSchema(Database& db);
