#pragma once

#include "store/database.h"
#include "store/schema.h"
#include "support/store_engines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

inline const QString kTestPassword = u"qordu271846"_s;

// A temporary program folder and a freshly laid-out database: db.db in the folder, or with
// QUILLO_TEST_ENGINE=team an emptied team database (then no db.db exists).
struct StoreFixture
{
    QTemporaryDir dir;
    QString dbPath = dir.filePath(u"db.db"_s);

    StoreFixture()
    {
        if (TestingTeamEngine())
            FreshTeamDatabase();
        else
            CreateDatabaseFile(dbPath, kTestPassword);
    }
    std::unique_ptr<Database> connect() const
    {
        if (TestingTeamEngine())
            return std::make_unique<Database>(TeamConnection{TeamTestConninfo()});
        return std::make_unique<Database>(dbPath, kTestPassword);
    }
};

// Does to the engine's log index beside `databasePath` (its "-shm" file) what a failing disk or
// another program may do while the database is open: "truncated", "replaced" (by a file of the
// same size) or "removed". False when that could not be done.
inline bool SpoilWalIndex(const QString& databasePath, const QString& how)
{
    const QString index = databasePath + u"-shm"_s;
    if (how == u"truncated")
        return QFile::resize(index, 0);
    if (how == u"removed")
        return QFile::remove(index);
    if (how == u"replaced") {
        QFile other(index + u".new"_s);
        if (!other.open(QIODevice::WriteOnly) || !other.resize(QFileInfo(index).size()))
            return false;
        other.close();
        return QFile::remove(index) && QFile::rename(other.fileName(), index);
    }
    return false;
}
