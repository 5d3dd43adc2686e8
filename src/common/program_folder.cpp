#include "common/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace {
QMutex overrideMutex;
QString overridePath;
} // namespace

QString ProgramFolder()
{
    {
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

void SetProgramFolderForTesting(const QString& path)
{
    QMutexLocker lock(&overrideMutex);
    overridePath = path;
}
