#pragma once

#include <QString>

// The program's single-instance lock: an exclusive flock() on a file in the user's
// runtime folder, named after the lock and the desktop session. The kernel releases it
// when the holding process ends in any way, so a crashed run leaves nothing behind, and
// taking it is one atomic step, so two copies started at once cannot both win.
class SingleInstanceLock
{
public:
    enum class State {
        Acquired,      // this process holds the lock until it ends (or the object goes)
        HeldElsewhere, // another running copy of this session holds it
        Unavailable    // no lock file could be made; the caller decides (the program runs)
    };

    explicit SingleInstanceLock(const QString& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State tryAcquire();
    const QString& filePath() const { return m_filePath; }

    // The lock file for a name: in $XDG_RUNTIME_DIR (per user), with the display of the
    // desktop session in its name so that another session of the same user runs its own copy.
    // A lock file there that belongs to another user is refused; the lock then lives in a
    // private folder of this user (filePath() tells where).
    static QString lockFilePath(const QString& name);

private:
    QString m_filePath;
    int m_fd = -1;
};
