#pragma once

#include <QString>

// The folder that holds the program file and everything of its installation:
// db.db, pelta.ini, install.ini, keyword.txt, the login background, Update.exe.
QString ProgramFolder();

// A file in the program folder.
QString ProgramFile(const QString& name);

// Tests point the program folder at a temporary folder; an empty path restores the default.
void SetProgramFolderForTesting(const QString& path);
