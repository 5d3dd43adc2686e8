#pragma once

#include "store/schema.h"

#include <QString>

#include <memory>

class Database;

// Preparation of the local database at start-up, before any page uses it: compacts
// "db.db" in the folder, takes "db.bak" as the database when "db.db" is missing, brings an
// older layout up to the current one (UpgradeDatabaseSchema) and sets up the shared
// connection. Silent: a page that then cannot reach the database reports it at its first
// use; the caller shows the upgrade's message, if any (`upgrade`).
// `damaged` is set when the compaction found damaged pages.
std::unique_ptr<Database> PrepareLocalDatabase(const QString& folder, const QString& password,
                                               SchemaUpgradeResult* upgrade = nullptr, bool* damaged = nullptr);

// How long start-up and the window thread's connection wait for another program's lock on
// the database before they give up (workers' connections wait longer).
inline constexpr int kWindowThreadBusyTimeoutMs = 2000;

// What start-up finds when it reads the database file before using it.
enum class DatabaseFileState {
    Usable,
    Missing,        // no file: the preparation goes on (db.bak, or the pages report it)
    Busy,           // another program holds it locked
    NotOurDatabase, // random bytes, a plain database file, or another password
    NotOurLayout,   // a database with that password, but without this program's tables
    Damaged,        // pages that cannot be read
    Unreadable,     // the file or its folder cannot be read or written
};

// Reads the file as the program will, without changing it: the password, the layout, and
// for a file that can be checked in a fraction of a second every page (larger files are read
// whole by the compaction, which reports damage). Waits at most kWindowThreadBusyTimeoutMs
// for another program's lock.
DatabaseFileState CheckDatabaseFile(const QString& path, const QString& password);

// Writes a compacted copy of the database to "tmpDB.mdb" beside it and puts the copy in
// its place. Never fails towards its caller; a left-over "tmpDB.mdb" skips compaction.
void CampactAccessDB(const QString& databasePath, const QString& password);
