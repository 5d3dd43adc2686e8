#include "common/file_lock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

FileLock::FileLock(QString filePath) : m_filePath(std::move(filePath)) {}

FileLock::~FileLock()
{
    release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_filePath(std::move(other.m_filePath)), m_fd(std::exchange(other.m_fd, -1))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_filePath = std::move(other.m_filePath);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::State FileLock::tryAcquire()
{
    if (m_fd >= 0)
        return State::Acquired;
    if (m_filePath.isEmpty())
        return State::Unavailable;
    // Read-only is enough for flock(), so every user who shares the folder can take the same
    // lock; O_CLOEXEC: a program we start (the updater) must not inherit it.
    const int fd = ::open(QFile::encodeName(m_filePath).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return State::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return State::Acquired;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
}

void FileLock::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1)); // the file stays, harmless and reused
}
