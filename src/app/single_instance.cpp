#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The desktop session this process belongs to, made safe for a file name.
QString sessionTag()
{
    QString session = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (session.isEmpty())
        session = qEnvironmentVariable("DISPLAY");
    if (session.isEmpty())
        session = u"nodisplay"_s;
    QString tag;
    for (const QChar c : session)
        tag += (c.isLetterOrNumber() || c == u'.' || c == u'-') ? c : u'_';
    return tag;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString& name) : m_filePath(lockFilePath(name)) {}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock; the file stays, harmless and reused
}

QString SingleInstanceLock::lockFilePath(const QString& name)
{
    // Qt checks that the runtime folder belongs to the user and is private (0700), and
    // makes a private one under /tmp when the session has none.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(u"quillo-%1-%2-%3.lock"_s.arg(name).arg(::getuid()).arg(sessionTag()));
}

namespace {

// Opens the lock file only if it is this user's own: a file someone else made in a shared
// folder could be held by them forever and keep this user's program from starting.
int OpenOwnLockFile(const QString& filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    // O_CLOEXEC: a program we start (the updater) must not inherit the lock.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || status.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder only this user can reach, for when the usual one holds a stranger's file.
QString PrivateFallbackFolder()
{
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(u"quillo"_s);
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

} // namespace

SingleInstanceLock::State SingleInstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return State::Acquired;
    int fd = OpenOwnLockFile(m_filePath);
    if (fd < 0) {
        const QString fallback = QDir(PrivateFallbackFolder()).filePath(QFileInfo(m_filePath).fileName());
        fd = OpenOwnLockFile(fallback);
        if (fd < 0)
            return State::Unavailable;
        m_filePath = fallback;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return State::Acquired;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
}
