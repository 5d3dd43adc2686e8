/*
 * Resolves where the installation's files and the user's data live, and prepares a new data
 * folder. Two module-level overrides, guarded by one mutex, change the defaults: a test's program
 * folder and start-up's data folder. When they are empty, ProgramFolder falls back to the
 * executable's folder and DataFolder to ProgramFolder. Only SetDataFolder and
 * SetProgramFolderForTesting write that state. ChooseDataFolder, CanWriteFolder and
 * PrepareDataFolder work only on the paths they are given.
 */
#include "common/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace {
// One mutex covers both paths, so SetProgramFolderForTesting changes them together.
QMutex overrideMutex;
QString overridePath;
QString dataPath;

Q_LOGGING_CATEGORY(lcFolders, "quillo.folders")
} // namespace

QString ProgramFolder()
{
    {
        // The lock is released when this block ends, before any other call. DataFolder depends on
        // that, because it calls ProgramFolder, which takes the same non-recursive mutex.
        QMutexLocker lock(&overrideMutex);
        if (!overridePath.isEmpty())
            return overridePath;
    }
    return QCoreApplication::applicationDirPath();
}

QString ProgramFile(const QString& name)
{
    return QDir(ProgramFolder()).filePath(name);
}

QString DataFolder()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (!dataPath.isEmpty())
            return dataPath;
    }
    return ProgramFolder();
}

QString DataFile(const QString& name)
{
    return QDir(DataFolder()).filePath(name);
}

void SetDataFolder(const QString& path)
{
    QMutexLocker lock(&overrideMutex);
    // The path is stored absolute and cleaned, so a relative path keeps meaning the same folder
    // after the working directory changes. An empty path clears the override.
    dataPath = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

QString ChooseDataFolder(const QString& commandLineFolder, const QString& programFolder, bool programFolderWritable,
                         const QString& userDataFolder)
{
    if (!commandLineFolder.isEmpty())
        return QDir::cleanPath(QDir(commandLineFolder).absolutePath());
    // A command-line folder is taken even if it cannot be written; nothing here checks it.
    return programFolderWritable ? programFolder : userDataFolder;
}

bool CanWriteFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    // A real file rather than the permission bits: a read-only mount says "writable" too.
    QTemporaryFile probe(QDir(path).filePath(u".quillo-write-test-XXXXXX"_s));
    // The XXXXXX is replaced with random characters, so probes never collide. The probe file is
    // removed when it goes out of scope.
    return probe.open();
}

bool PrepareDataFolder(const QString& dataFolder, const QString& programFolder)
{
    // Existence is checked before mkpath, so only a folder this call creates gets owner-only
    // permissions. An existing folder keeps its own.
    const bool existed = QFileInfo::exists(dataFolder);
    if (!QDir().mkpath(dataFolder) || !CanWriteFolder(dataFolder))
        return false;
    // A folder of one user's messages and numbers: nobody else on the machine looks in.
    if (!existed)
        QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir data(dataFolder);
    const QDir program(programFolder);
    // When the data folder is the program folder, the installation's database is already the data,
    // and nothing is copied.
    if (QFileInfo(data.absolutePath()) == QFileInfo(program.absolutePath()))
        return true;
    // A folder holding only db.bak is left alone too, so a backup is never covered by a fresh
    // empty database.
    if (QFileInfo::exists(data.filePath(u"db.db"_s)) || QFileInfo::exists(data.filePath(u"db.bak"_s)))
        return true;
    const QString source = program.filePath(u"db.db"_s);
    if (!QFileInfo::exists(source)) {
        qCWarning(lcFolders).noquote() << "no empty database to start from:" << QDir::toNativeSeparators(source);
        // A missing template still returns true; false is kept for a folder that cannot be made or
        // written.
        return true; // the pages report the missing tables themselves
    }
    // Copied under another name and renamed, so a copy cut short never passes for a database.
    const QString partial = data.filePath(u"db.db.part"_s);
    // A leftover part from an earlier interrupted copy goes first, because QFile::copy does not
    // overwrite an existing file.
    QFile::remove(partial);
    if (!QFile::copy(source, partial) || !QFile::rename(partial, data.filePath(u"db.db"_s))) {
        QFile::remove(partial);
        qCWarning(lcFolders).noquote() << "cannot copy the empty database into" << QDir::toNativeSeparators(dataFolder);
        return true;
    }
    // The copy keeps the installation's read-only permissions; this user's data must be writable.
    QFile::setPermissions(data.filePath(u"db.db"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qCInfo(lcFolders).noquote() << "new data folder" << QDir::toNativeSeparators(dataFolder)
                                << "with the empty database of" << QDir::toNativeSeparators(programFolder);
    return true;
}

void SetProgramFolderForTesting(const QString& path)
{
    QMutexLocker lock(&overrideMutex);
    overridePath = path;
    // Clearing the data override makes DataFolder follow the new program folder.
    dataPath.clear();
}
