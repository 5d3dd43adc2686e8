#pragma once

// The engine keeps the index of its write-ahead log in a file beside the database
// ("<database>-shm") and reads it through a shared memory mapping. A mapped page whose file
// was cut short, or that can no longer be written (the file system turned read-only), kills
// the process with SIGBUS when the engine touches it. The file connection looks at the file
// before it lets the engine start a transaction, and refuses from then on once the file is
// no longer the one the engine mapped.

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include <sys/types.h>

class WalIndexWatch
{
public:
    // The watch of the index beside `databasePath`, shared by every connection of this process
    // to that file, as the engine shares one mapping between them.
    static std::shared_ptr<WalIndexWatch> Of(const QString& databasePath);
    // Keeps `watch` broken for the rest of the process: the engine of a connection left open
    // (see SqlCipherEngine::close) still holds the broken mapping.
    static void KeepForever(std::shared_ptr<WalIndexWatch> watch);

    explicit WalIndexWatch(const QString& databasePath);
    WalIndexWatch(const WalIndexWatch&) = delete;
    WalIndexWatch& operator=(const WalIndexWatch&) = delete;

    // Looks at the file (two system calls, no file descriptor kept: closing one of the
    // index file would drop the engine's locks on it). The first look after the engine has
    // mapped the file takes it as the one to keep. Throws StoreError, now and at every later
    // call of any connection, when the file is gone, replaced, shorter than seen before, or
    // on a file system that turned read-only.
    void check();
    // Throws as check() does once the file was found unusable; costs no system call.
    void throwIfBroken() const;
    bool broken() const { return m_broken.load(std::memory_order_acquire) != Broken::No; }

private:
    enum class Broken { No, Changed, ReadOnly, Unreadable };
    void breakFor(Broken reason, const char* what);
    [[noreturn]] void throwBroken() const;

    QByteArray m_indexPath; // in the file system's encoding
    QString m_indexName;    // for the message
    std::atomic<Broken> m_broken{Broken::No};
    QMutex m_mutex; // guards what was seen
    bool m_seen = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
};
