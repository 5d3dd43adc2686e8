#pragma once

#include "common/program_folder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// A temporary program folder for one test: ProgramFolder() points at it while it lives,
// so pelta.ini, install.ini and db.db of the test are its own.
class TempProgramFolder
{
public:
    TempProgramFolder() { SetProgramFolderForTesting(m_dir.path()); }
    ~TempProgramFolder() { SetProgramFolderForTesting({}); }
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    bool write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QByteArray read(const QString& name) const
    {
        QFile f(filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
