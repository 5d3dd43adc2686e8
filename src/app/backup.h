#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

class Database;

// Backup copies of the local database, made from the maintenance page.

// "BACKUP_" + the date in the program locale's short form + " " + the time in its long form without
// ":" and without the time zone, e.g. "BACKUP_2024-5-7 140509" for zh_CN. Characters that
// a file name cannot hold ("/" of the date, among others) become "-".
QString ProposedBackupName(const QDateTime& now = QDateTime::currentDateTime(), const QLocale& locale = QLocale());

// Writes a consistent copy of the whole database to target, replacing a file that is
// there, while the program keeps the database open. False on any failure, also when
// there is no database or the target is the database itself or one of its journal files.
bool BackupDatabase(Database* database, const QString& target);
