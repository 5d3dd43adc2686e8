/*
 * Sends Qt messages into a size-limited, rotating quillo.log through one message handler. All
 * state lives in one LogState behind one mutex: the open file, the limits, the handler that was
 * replaced and whether logging is on. start() opens the file and installs handler(), and stop()
 * puts the earlier handler back and closes the file. handler() writes each non-debug message as
 * one line, rotating first when that line would push the file past maxBytes, and then passes every
 * message on to the replaced handler. A copy of the file's path is kept apart in a fixed buffer
 * for code that runs in a signal handler.
 */
#include "common/log_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

struct LogState
{
    QMutex mutex;
    QFile file;
    qint64 maxBytes = LogFile::kMaxBytes;
    int keptFiles = LogFile::kKeptFiles;
    QtMessageHandler previous = nullptr;
    bool active = false;
};

LogState& state()
{
    static LogState s;
    return s;
}

// The name for a signal handler: a fixed buffer, never freed, published once written.
char g_signalSafePath[4096];
std::atomic<const char*> g_signalSafePathShown{nullptr};

void publishSignalSafePath(const QString& fileName)
{
    // The pointer is withdrawn before the buffer is overwritten, so a signal that arrives during
    // the copy sees nullptr instead of a half-written name.
    g_signalSafePathShown.store(nullptr);
    const QByteArray encoded = QFile::encodeName(fileName);
    // A name that leaves no room for the terminating zero is not published, so signalSafePath()
    // stays nullptr.
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof g_signalSafePath))
        return;
    // The +1 copies the terminating zero that QByteArray keeps after its data.
    std::memcpy(g_signalSafePath, encoded.constData(), size_t(encoded.size()) + 1);
    g_signalSafePathShown.store(g_signalSafePath);
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'E';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

// quillo.log -> quillo.log.1 -> ... ; the oldest is dropped. Called with the mutex held.
void rotate(LogState& s)
{
    const QString base = s.file.fileName();
    s.file.close();
    // With keptFiles 3: quillo.log.2 is removed, quillo.log.1 becomes quillo.log.2 and quillo.log
    // becomes quillo.log.1. With keptFiles 1 there are no numbered files, so the full log is
    // simply removed.
    QFile::remove(base + u'.' + QString::number(s.keptFiles - 1));
    for (int i = s.keptFiles - 2; i >= 1; --i)
        QFile::rename(base + u'.' + QString::number(i), base + u'.' + QString::number(i + 1));
    if (s.keptFiles > 1)
        QFile::rename(base, base + u".1"_s);
    else
        QFile::remove(base);
    // When the new file cannot be made, lines are dropped until the next start.
    (void)s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    QtMessageHandler previous = nullptr;
    // A message raised while a line is being written (by the file itself) must not wait
    // for the lock this thread holds.
    static thread_local bool writing = false;
    if (!writing) {
        writing = true;
        QMutexLocker lock(&s.mutex);
        // The handler is copied under the lock but called after the lock is released, so the
        // earlier handler never runs with the mutex held.
        previous = s.previous;
        if (s.active && type != QtDebugMsg) {
            const QByteArray line = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s).toUtf8() + ' ' +
                                    levelLetter(type) + ' ' +
                                    QByteArray(context.category ? context.category : "default") + ": " +
                                    message.toUtf8().replace('\n', "\n    ") + '\n';
            // An empty file is never rotated, so a line longer than maxBytes is still written
            // rather than set off a rotation with nothing to move.
            if (s.file.isOpen() && s.file.size() > 0 && s.file.size() + line.size() > s.maxBytes)
                rotate(s);
            if (s.file.isOpen()) {
                s.file.write(line);
                // Flushed after each line so the file holds every message up to the last one if
                // the process dies.
                s.file.flush();
            }
        }
        writing = false;
    } else {
        previous = s.previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

namespace LogFile {

bool start(const QString& folder, qint64 maxBytes, int keptFiles)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    // A second start() keeps the first file and limits and still reports success.
    if (s.active)
        return true;
    s.file.setFileName(QDir(folder).filePath(u"quillo.log"_s));
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    // Limits are clamped to at least 1024 bytes and one file.
    s.maxBytes = std::max<qint64>(maxBytes, 1024);
    s.keptFiles = std::max(keptFiles, 1);
    s.active = true;
    // The handler is installed only once the file is open, and the one it replaces is kept for
    // stop() and for passing messages on.
    s.previous = qInstallMessageHandler(handler);
    publishSignalSafePath(QFileInfo(s.file).absoluteFilePath());
    return true;
}

void stop()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.active)
        return;
    // The signal-safe path is withdrawn first, so a signal handler stops using the file before it
    // is closed.
    g_signalSafePathShown.store(nullptr);
    qInstallMessageHandler(s.previous);
    s.previous = nullptr;
    s.active = false;
    s.file.close();
}

QString path()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.active ? s.file.fileName() : QString();
}

const char* signalSafePath() noexcept
{
    return g_signalSafePathShown.load();
}

} // namespace LogFile
