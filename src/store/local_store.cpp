#include "store/local_store.h"

#include "store/compaction_p.h"
#include "store/database.h"
#include "store/store_engine_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcStore, "quillo.store")

bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The copy and the rollback journal the engine may have left beside it (a full disk).
void RemoveCopy(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + u"-journal"_s);
}

bool nonEmptyFileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

} // namespace

bool CompactDatabaseFile(const QString& databasePath, const QString& password,
                         const std::function<bool(CompactionStep)>& failAt, bool* damaged)
{
    const auto fails = [&failAt](CompactionStep step) { return failAt && failAt(step); };
    const QFileInfo database(databasePath);
    const QString tmpPath = database.dir().filePath(u"tmpDB.mdb"_s);

    // A left-over copy may hold the only good data of an interrupted run: it is never
    // overwritten or removed, and the database is used uncompacted.
    if (QFileInfo::exists(tmpPath) || !database.exists())
        return false;

    bool copyMade = false;
    try {
        // Create mode only so that ATTACH may create the copy; the database itself exists.
        Database source(databasePath, password, Database::OpenMode::Create);
        // Start-up waits no longer than this for another program; compaction can wait a day.
        source.setBusyTimeout(kWindowThreadBusyTimeoutMs);
        if (fails(CompactionStep::OpenDatabase))
            return false;
        source.open();
        if (fails(CompactionStep::FoldLog))
            return false;
        // Committed transactions still in the log must be in the file that is copied.
        source.checkpoint();
        if (fails(CompactionStep::ExportCopy))
            return false;
        copyMade = true;
        source.exec(u"ATTACH DATABASE ? AS compacted KEY ?"_s, {tmpPath, LocalCopyKey(databasePath, password)});
        // The copy is synced once, whole, before it replaces the database; until then it is
        // only a copy, so its own log and syncs would buy nothing but waits on the disk.
        source.exec(u"PRAGMA compacted.journal_mode = OFF"_s);
        source.exec(u"PRAGMA compacted.synchronous = OFF"_s);
        source.scalar(u"SELECT sqlcipher_export('compacted')"_s);
        // The export copies tables and rows but not the layout version, which the upgrade
        // at start-up goes by.
        const qint64 version = source.scalar(u"PRAGMA main.user_version"_s).toLongLong();
        source.exec(u"PRAGMA compacted.user_version = %1"_s.arg(version));
        source.exec(u"DETACH DATABASE compacted"_s);
        if (fails(CompactionStep::CloseDatabase))
            throw StoreError(u"close refused"_s);
        source.close();
    } catch (const StoreError& error) {
        if (damaged && error.failure() == StoreFailure::Damaged)
            *damaged = true;
        if (copyMade)
            RemoveCopy(tmpPath);
        return false;
    }

    // The last connection to close removes the log files; if they are still there, some
    // other connection holds the database and replacing the file under it would lose data.
    if (QFileInfo::exists(databasePath + u"-shm"_s) || nonEmptyFileExists(databasePath + u"-wal"_s) ||
        fails(CompactionStep::SyncCopy) || !syncPath(tmpPath, O_RDONLY)) {
        RemoveCopy(tmpPath);
        return false;
    }
    // One rename puts the copy in place: at every moment one of the two names holds all data.
    if (fails(CompactionStep::Replace) ||
        std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(databasePath).constData()) != 0) {
        RemoveCopy(tmpPath);
        return false;
    }
    QFile::remove(databasePath + u"-wal"_s);
    syncPath(database.absolutePath(), O_RDONLY | O_DIRECTORY);
    return true;
}

void CampactAccessDB(const QString& databasePath, const QString& password)
{
    CompactDatabaseFile(databasePath, password);
}

DatabaseFileState CheckDatabaseFile(const QString& path, const QString& password)
{
    // PRAGMA quick_check reads every page; measured at about 30 MB/s on a busy two-core
    // machine, so up to this size it stays within half a second.
    constexpr qint64 kQuickCheckBytes = 12 * 1024 * 1024;
    if (!QFileInfo::exists(path))
        return DatabaseFileState::Missing;
    Database db(path, password);
    db.setBusyTimeout(kWindowThreadBusyTimeoutMs);
    try {
        const qint64 ourTables = db.scalar(u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                           u"name IN ('telbook', 'tel', 'mb', 'mbsms', 'backsms', 'send')"_s)
                                     .toLongLong();
        if (ourTables != 6) {
            qCWarning(lcStore).noquote() << path << "has" << ourTables << "of the program's 6 tables";
            return DatabaseFileState::NotOurLayout;
        }
        if (QFileInfo(path).size() <= kQuickCheckBytes) {
            const QString verdict = db.scalar(u"PRAGMA quick_check(1)"_s).toString();
            if (verdict != u"ok"_s) {
                qCWarning(lcStore).noquote() << path << "is damaged:" << verdict;
                return DatabaseFileState::Damaged;
            }
        }
    } catch (const StoreError& error) {
        switch (error.failure()) {
        case StoreFailure::Busy:
            return DatabaseFileState::Busy;
        case StoreFailure::NotOurDatabase:
            return DatabaseFileState::NotOurDatabase;
        case StoreFailure::Damaged:
            return DatabaseFileState::Damaged;
        default:
            return DatabaseFileState::Unreadable;
        }
    }
    return DatabaseFileState::Usable;
}

std::unique_ptr<Database> PrepareLocalDatabase(const QString& folder, const QString& password,
                                               SchemaUpgradeResult* upgrade, bool* damaged)
{
    const QDir dir(folder);
    const QString databasePath = dir.filePath(u"db.db"_s);
    const qint64 sizeBefore = QFileInfo(databasePath).size();
    if (CompactDatabaseFile(databasePath, password, {}, damaged))
        qCInfo(lcStore).noquote() << "compacted" << databasePath << "from" << sizeBefore << "to"
                                  << QFileInfo(databasePath).size() << "bytes";
    else if (QFileInfo::exists(dir.filePath(u"tmpDB.mdb"_s)))
        qCWarning(lcStore).noquote() << "not compacted: a copy of an interrupted compaction is left in"
                                     << dir.filePath(u"tmpDB.mdb"_s);
    else if (QFileInfo::exists(databasePath))
        qCWarning(lcStore).noquote() << "not compacted:" << databasePath;
    // A backup named db.bak stands in for a missing database; it never replaces one.
    const QString backupPath = dir.filePath(u"db.bak"_s);
    if (QFileInfo::exists(backupPath) && !QFileInfo::exists(databasePath)) {
        // Log files left by the database that is gone belong to no file now; the engine
        // would play them into the backup and corrupt it.
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            QFile::remove(databasePath + QLatin1StringView(suffix));
        if (QFile::rename(backupPath, databasePath))
            qCInfo(lcStore).noquote() << "no db.db: took" << backupPath << "as the database";
        else
            qCWarning(lcStore).noquote() << "no db.db, and" << backupPath << "cannot be renamed";
    }
    if (!QFileInfo::exists(databasePath))
        qCWarning(lcStore).noquote() << "no database file:" << databasePath;
    auto database = std::make_unique<Database>(databasePath, password);
    // The window thread never waits long for another program: a page says so instead.
    database->setBusyTimeout(kWindowThreadBusyTimeoutMs);
    // Never creates a missing file: the shared connection is of mode Existing.
    const SchemaUpgradeResult result = UpgradeDatabaseSchema(*database);
    // The shared connection opens at its first use, as before.
    database->close();
    if (upgrade)
        *upgrade = result;
    return database;
}
