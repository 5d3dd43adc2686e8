#pragma once

#include <QString>

// The SQL text that lays out an empty local database (schema.sql, compiled in).
QString DatabaseSchemaSql();

// Creates a new encrypted database file with that layout. Refuses to touch an existing file.
void CreateDatabaseFile(const QString& path, const QString& password);
