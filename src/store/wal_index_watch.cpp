/*
 * Hands out one watch of the engine's "-shm" log index per absolute database path, from a
 * mutex-guarded registry of weak pointers, so every connection of the process to one file shares
 * it; a second list holds strong references that keep chosen watches alive to the end. check()
 * stats the file and its file system, takes the first identity it sees as the one to keep, and
 * latches a broken reason on any change. Once a reason is latched, check() and throwIfBroken()
 * throw a StoreError whose text and StoreFailure follow from that reason.
 */
#include "store/wal_index_watch_p.h"

#include "store/database.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcWalIndex, "quillo.store.database")

struct Registry
{
    QMutex mutex;
    // Weak, so a watch dies with its last connection; its entry stays until the next pruning.
    QHash<QString, std::weak_ptr<WalIndexWatch>> watches;
    QList<std::shared_ptr<WalIndexWatch>> keptForever;
};

// Never destroyed: watches kept for connections left open must stay reachable to the end.
Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

} // namespace

std::shared_ptr<WalIndexWatch> WalIndexWatch::Of(const QString& databasePath)
{
    // The absolute path, not the canonical one: "db" and "./db" share a watch, but two names that
    // reach the file through a symbolic link get two watches.
    const QString key = QFileInfo(databasePath).absoluteFilePath();
    Registry& r = registry();
    const QMutexLocker lock(&r.mutex);
    if (std::shared_ptr<WalIndexWatch> watch = r.watches.value(key).lock())
        return watch;
    auto watch = std::make_shared<WalIndexWatch>(key);
    r.watches.insert(key, watch);
    // Files no connection uses any more.
    r.watches.removeIf([](const auto& entry) { return entry.value().expired(); });
    return watch;
}

void WalIndexWatch::KeepForever(std::shared_ptr<WalIndexWatch> watch)
{
    Registry& r = registry();
    const QMutexLocker lock(&r.mutex);
    r.keptForever.append(std::move(watch));
}

WalIndexWatch::WalIndexWatch(const QString& databasePath)
    : m_indexPath(QFile::encodeName(databasePath + u"-shm"_s)),
      m_indexName(QFileInfo(databasePath).fileName() + u"-shm"_s)
{
}

void WalIndexWatch::check()
{
    throwIfBroken();
    struct stat file = {};
    if (::stat(m_indexPath.constData(), &file) != 0) {
        // Saved at once, as the mutex calls below may change errno.
        const int error = errno;
        {
            const QMutexLocker lock(&m_mutex);
            // Not made yet: the engine makes and maps it at the first read of a new database.
            if (error == ENOENT && !m_seen)
                return;
        }
        // ENOENT after the file was seen counts as a change; any other error means it can't be
        // read. breakFor throws in every case, so the code below never runs after a failed stat.
        breakFor(error == ENOENT ? Broken::Changed : Broken::Unreadable,
                 error == ENOENT ? "removed" : std::strerror(error));
    }
    {
        const QMutexLocker lock(&m_mutex);
        // Example: seen at 32768 bytes, a later 65536 is recorded as the new size, while a later
        // 16384 breaks the watch as truncated.
        if (!m_seen) {
            m_seen = true;
            m_device = file.st_dev;
            m_inode = file.st_ino;
            m_size = file.st_size;
        } else if (file.st_dev != m_device || file.st_ino != m_inode) {
            breakFor(Broken::Changed, "replaced by another file");
        } else if (file.st_size < m_size) {
            breakFor(Broken::Changed, "truncated");
        } else {
            // The engine only ever makes it longer while it is mapped.
            m_size = file.st_size;
        }
    }
    struct statvfs system = {};
    if (::statvfs(m_indexPath.constData(), &system) != 0)
        breakFor(Broken::Unreadable, std::strerror(errno));
    if (system.f_flag & ST_RDONLY)
        breakFor(Broken::ReadOnly, "file system read-only");
}

void WalIndexWatch::throwIfBroken() const
{
    if (broken())
        throwBroken();
}

void WalIndexWatch::breakFor(Broken reason, const char* what)
{
    Broken expected = Broken::No;
    // Only the first reason is kept and logged once; a later failure, even of another kind, throws
    // with the first reason's message.
    if (m_broken.compare_exchange_strong(expected, reason, std::memory_order_acq_rel))
        qCWarning(lcWalIndex).noquote() << "write-ahead log index" << QFile::decodeName(m_indexPath)
                                        << "unusable:" << what
                                        << "- every connection of this process to its database refuses from now on";
    // Throws for every caller, including one whose compare-exchange lost to another thread.
    throwBroken();
}

void WalIndexWatch::throwBroken() const
{
    const QString after = u"本软件无法再安全地读写数据库，正在进行的操作已停止。"
                          u"已发出但还没有记录的短信，下次启动时会记为“未知”。"_s;
    // Changed shares the final throw below with No.
    switch (m_broken.load(std::memory_order_acquire)) {
    case Broken::ReadOnly:
        throw StoreError(u"数据库所在的磁盘变为只读了，"_s + after + u"请检查磁盘，然后重新启动本软件。"_s,
                         StoreFailure::ReadOnly);
    case Broken::Unreadable:
        throw StoreError(u"无法再读取数据库的索引文件 %1（磁盘或文件系统故障），"_s.arg(m_indexName) + after +
                             u"请检查磁盘，然后重新启动本软件。"_s,
                         StoreFailure::DiskError);
    case Broken::Changed:
    case Broken::No:
        break;
    }
    throw StoreError(u"数据库的索引文件 %1 被删除、替换或截短了，"_s.arg(m_indexName) + after +
                         u"请检查磁盘和数据文件夹，然后重新启动本软件。"_s,
                     StoreFailure::DiskError);
}
