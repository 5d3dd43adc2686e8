#include "app/backup.h"

#include "store/database.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Characters that are not allowed in a file name here or on other desktops.
QString FileNameSafe(QString text)
{
    static const QRegularExpression forbidden(u"[\\x00-\\x1f/\\\\:*?\"<>|]"_s);
    return text.replace(forbidden, u"-"_s);
}

// The locale's long time form less its time zone ("t"), which would add a zone name.
QString LongTimeWithoutZone(const QTime& time, const QLocale& locale)
{
    static const QRegularExpression zone(u"\\s*t+\\s*"_s);
    QString format = locale.timeFormat(QLocale::LongFormat);
    format = format.replace(zone, u" "_s).trimmed();
    return locale.toString(time, format);
}

QString Canonical(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

QString ProposedBackupName(const QDateTime& now, const QLocale& locale)
{
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QString time = LongTimeWithoutZone(now.time(), locale).remove(u':');
    return FileNameSafe(u"BACKUP_"_s + date + u' ' + time);
}

bool BackupDatabase(Database* database, const QString& target)
{
    if (!database || target.trimmed().isEmpty())
        return false;
    // Replacing the open database file (or its journal) with a copy of itself would
    // lose every change made after this moment.
    const QString live = Canonical(database->path());
    const QString chosen = Canonical(target);
    for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s}) {
        if (chosen == live + suffix)
            return false;
    }
    try {
        database->backupTo(target);
        return true;
    } catch (const QuilloError&) {
        return false;
    }
}
