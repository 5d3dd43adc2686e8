#pragma once

#include <QString>

// An exclusive flock() on a file. The kernel releases it when the holding process ends in any
// way, so a crashed run leaves nothing behind, and taking it is one atomic step, so two
// processes started at once cannot both win. Two objects of one process on the same file
// exclude each other too (each opens the file on its own).
class FileLock
{
public:
    enum class State {
        Acquired,      // this object holds the lock until release() or its end
        HeldElsewhere, // another holder has it
        Unavailable    // the lock file could not be made; the caller decides
    };

    FileLock() = default;
    explicit FileLock(QString filePath);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();
    const QString& filePath() const { return m_filePath; }

private:
    QString m_filePath;
    int m_fd = -1;
};
