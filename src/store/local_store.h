#pragma once

#include <QString>

#include <memory>

class Database;

// Preparation of the local database at start-up, before any page uses it: compacts
// "db.db" in the folder, takes "db.bak" as the database when "db.db" is missing, and sets
// up the shared connection without opening it. Silent: a page that then cannot reach the
// database reports it at its first use.
std::unique_ptr<Database> PrepareLocalDatabase(const QString& folder, const QString& password);

// Writes a compacted copy of the database to "tmpDB.mdb" beside it and puts the copy in
// its place. Never fails towards its caller; a left-over "tmpDB.mdb" skips compaction.
void CampactAccessDB(const QString& databasePath, const QString& password);
