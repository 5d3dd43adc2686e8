#pragma once

#include <QString>

#include <functional>

// The steps of compaction, so that tests can make each of them fail.
enum class CompactionStep { OpenDatabase, FoldLog, ExportCopy, CloseDatabase, SyncCopy, Replace };

// Returns true when the copy took the database file's place. `failAt` is asked before
// each step; when it returns true the step fails as if the engine or the disk had refused.
// `damaged` is set when the copy found damaged pages.
bool CompactDatabaseFile(const QString& databasePath, const QString& password,
                         const std::function<bool(CompactionStep)>& failAt = {}, bool* damaged = nullptr);
