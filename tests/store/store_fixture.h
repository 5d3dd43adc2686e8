#pragma once

#include "store/database.h"
#include "store/schema.h"
#include "support/store_engines.h"

#include <QDir>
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
