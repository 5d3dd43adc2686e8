#include "app/update_check.h"

#include "common/program_folder.h"
#include "common/text.h"
#include "gateway/http_fetch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool StopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// Sleeps in short slices so that the end of the program does not wait for the full delay.
bool WaitUnlessStopped(std::chrono::milliseconds delay)
{
    constexpr std::chrono::milliseconds slice{50};
    const QDeadlineTimer deadline(delay);
    while (!deadline.hasExpired()) {
        if (StopRequested())
            return false;
        QThread::msleep(std::clamp<qint64>(deadline.remainingTime(), 0, slice.count()));
    }
    return !StopRequested();
}

bool StartUpdater()
{
    const QString updater = ProgramFile(u"Update.exe"_s);
    if (!QFileInfo(updater).isFile())
        return false;
    return QProcess::startDetached(updater, {}, ProgramFolder());
}

void MakeFolderWritable(const QFileInfo& folder)
{
    constexpr QFileDevice::Permissions needed =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if ((folder.permissions() & needed) != needed)
        QFile::setPermissions(folder.filePath(), folder.permissions() | needed);
}

} // namespace

QString ProgramVersion()
{
    return QStringLiteral(QUILLO_VERSION);
}

UpdateCheckOutcome UpdateCheck(std::chrono::milliseconds delay)
{
    if (!WaitUnlessStopped(delay))
        return UpdateCheckOutcome::Interrupted;

    const QString version = Trim(ProgramVersion());
    if (version.isEmpty())
        return UpdateCheckOutcome::NoVersion;

    // The file is "<heading> version=<newest>"; a token runs to any blank.
    const QStringList tokens = SplitDelimited(HttpGetText(UpdateInfoUrl()), u' ');
    if (StopRequested())
        return UpdateCheckOutcome::Interrupted;
    if (tokens.size() < 2)
        return UpdateCheckOutcome::NoInformation;

    // Only a token shaped like the update file's version field is acted on: a portal page or
    // an error page answered with status 200 must not delete folders and start the updater.
    static const QRegularExpression versionField(u"^version=\\d+(\\.\\d+)*$"_s);
    if (!versionField.match(Trim(tokens.at(1))).hasMatch())
        return UpdateCheckOutcome::NoInformation;
    const QString newest = Trim(QString(tokens.at(1)).remove(u"version="_s));
    // Any difference counts, an older version on the server too: the server decides.
    if (newest == version)
        return UpdateCheckOutcome::SameVersion;

    DeleteFolderTree(ProgramFile(u"backup"_s));
    DeleteFolderTree(ProgramFile(u"updatedir"_s));
    return StartUpdater() ? UpdateCheckOutcome::UpdaterStarted : UpdateCheckOutcome::UpdaterNotStarted;
}

void DeleteFolderTree(const QString& folderPath)
{
    // An empty path would mean the working directory.
    QString path = QDir::cleanPath(folderPath);
    if (folderPath.isEmpty() || path == u"/"_s)
        return;

    // Checked without following: a link in place of the folder goes, its target stays.
    const QFileInfo folder(path);
    if (folder.isSymLink()) {
        QFile::remove(path);
        return;
    }
    if (!folder.isDir())
        return;

    MakeFolderWritable(folder);
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            DeleteFolderTree(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    QDir().rmdir(path);
}

GETHTTPThread::GETHTTPThread(QObject* parent) : QThread(parent)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stop(); });
}

GETHTTPThread::~GETHTTPThread()
{
    stop();
}

bool GETHTTPThread::stop(QDeadlineTimer patience)
{
    requestInterruption();
    return wait(patience);
}

void GETHTTPThread::run()
{
    UpdateCheckOutcome outcome = UpdateCheckOutcome::Interrupted;
    try {
        outcome = UpdateCheck(m_delay);
    } catch (...) {
        // The check never reports anything.
    }
    emit checked(outcome);
}
