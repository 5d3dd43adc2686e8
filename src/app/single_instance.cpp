#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

SingleInstanceLock::State SingleInstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return State::Acquired;
    const QByteArray path = QFile::encodeName(m_filePath);
    // O_CLOEXEC: a program we start (the updater) must not inherit the lock.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
