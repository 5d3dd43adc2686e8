#pragma once

#include <QString>

// What kind of failure the database engine reported, as far as the user can act on it.
enum class StoreFailure {
    Other,
    DiskFull,
    DiskError,      // reading or writing the file failed (disk, file system)
    Busy,           // another connection or program holds a lock
    Damaged,        // pages of the file are damaged
    NotOurDatabase, // not a database of this program, or another password
    ReadOnly,
    CannotOpen,
    NoPermission,
    OutOfMemory,
    Constraint, // a value the table does not take (too long, missing, twice)
    Duplicate,  // a unique key refused the row (the team database tells it apart)
    Connection, // the team database cannot be reached, or the connection broke
};

// The kind of an engine result code (primary or extended).
StoreFailure StoreFailureOfEngineCode(int code);

// What the user reads for a failure, in plain words with what to do; the engine's own text
// belongs in the log only.
QString StoreFailureText(StoreFailure failure);
