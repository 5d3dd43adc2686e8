#pragma once

#include <QString>

// The installation folder: the program, install.ini, keyword.txt, the log-in background,
// the empty database that a new data folder starts from, and Update.exe if there is one.
QString ProgramFolder();

// A file in the program folder.
QString ProgramFile(const QString& name);

// The folder of this user's data: db.db with its backup db.bak and the compaction's
// tmpDB.mdb, pelta.ini and quillo.log. The program folder itself for a folder install
// (until start-up chooses otherwise).
QString DataFolder();

// A file in the data folder.
QString DataFile(const QString& name);

// Start-up's choice of data folder; an empty path means the program folder.
void SetDataFolder(const QString& path);

// The data folder for a run: the folder given on the command line; else the program
// folder when it can be written (a folder install); else the user's own data folder
// (a package install, shared by every user).
QString ChooseDataFolder(const QString& commandLineFolder, const QString& programFolder, bool programFolderWritable,
                         const QString& userDataFolder);

// Whether a file can be made in the folder (created when missing); leaves nothing behind.
bool CanWriteFolder(const QString& path);

// Makes the data folder (a new one for its owner only) and, when it holds no database yet
// (neither db.db nor db.bak), copies the installation's empty db.db into it. Returns false when the folder cannot
// be made or written; then nothing has been created in it.
bool PrepareDataFolder(const QString& dataFolder, const QString& programFolder);

// Tests point the program folder at a temporary folder; an empty path restores the default.
// The data folder follows the program folder again.
void SetProgramFolderForTesting(const QString& path);
