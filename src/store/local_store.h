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
std::unique_ptr<Database> PrepareLocalDatabase(const QString& folder, const QString& password,
                                               SchemaUpgradeResult* upgrade = nullptr);

// Writes a compacted copy of the database to "tmpDB.mdb" beside it and puts the copy in
// its place. Never fails towards its caller; a left-over "tmpDB.mdb" skips compaction.
void CampactAccessDB(const QString& databasePath, const QString& password);
