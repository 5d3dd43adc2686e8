#pragma once

#include "store/database.h"
#include "store/schema.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

inline const QString kTestPassword = u"qordu271846"_s;

// A temporary program folder holding a freshly laid-out db.db.
struct StoreFixture
{
    QTemporaryDir dir;
    QString dbPath = dir.filePath(u"db.db"_s);

    StoreFixture() { CreateDatabaseFile(dbPath, kTestPassword); }
    std::unique_ptr<Database> connect() const { return std::make_unique<Database>(dbPath, kTestPassword); }
};
