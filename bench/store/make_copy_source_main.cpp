// make-copy-source FOLDER CONTACTS RECORDS: a data folder to copy into a team database - an
// encrypted db.db (the installation's default password) with CONTACTS contacts and RECORDS
// send records of a few accounts - and the same rows as telbook.csv and send.csv, in the
// team tables' columns, for the server's own bulk load to be timed against.
#include "common/install_config.h"
#include "store/database.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// The rows as CSV; the generated values hold no comma, quote or line break.
bool WriteCsv(Database& db, const QString& select, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    Statement rows(db, select);
    while (rows.step()) {
        QStringList fields;
        for (int i = 0; i < rows.columnCount(); ++i)
            fields << rows.value(i).toString();
        out << fields.join(u',') << '\n';
    }
    return out.status() == QTextStream::Ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: make-copy-source FOLDER CONTACTS RECORDS\n";
        return 2;
    }
    const QDir folder(args[1]);
    const qint64 contacts = args[2].toLongLong();
    const qint64 records = args[3].toLongLong();
    const QString path = folder.filePath(u"db.db"_s);
    QFile::remove(path);
    CreateDatabaseFile(path, InstallConfig::defaults().databasePassword);
    Database db(path, InstallConfig::defaults().databasePassword);
    db.executeScript(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'demo'), (2, 1, '华东区', 'demo');"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                     "INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) "
                     "SELECT printf('139%08d', i), printf('客户%d号', i), printf('021-%08d', i), "
                     "'老客户，每月到店一次，喜欢新品', 'user' || (i % 4), i % 3 FROM n;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                     "INSERT INTO send (uid, mobno, num, msg, tag, intime) "
                     "SELECT 'user' || (i % 4), printf('139%08d', i % 100000), 1, '您好，本周店庆全场八折，欢迎光临', "
                     "CASE WHEN i % 50 = 0 THEN '失败' ELSE '成功' END, "
                     "datetime('2026-01-01 08:00:00', '+' || (i / 20) || ' seconds') FROM n;"_s.arg(contacts)
                         .arg(records));
    const bool written =
        WriteCsv(db, u"SELECT mobno, tname, othertel, memo, intime, uid, tid FROM telbook"_s,
                 folder.filePath(u"telbook.csv"_s)) &&
        WriteCsv(db, u"SELECT uid, mobno, num, msg, tag, intime FROM send"_s, folder.filePath(u"send.csv"_s));
    return written ? 0 : 1;
}
