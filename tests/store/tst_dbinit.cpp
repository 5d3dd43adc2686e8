/*
 * Runs the dbinit program as a child process and checks the file it makes. The file must not read
 * as plain SQLite, and must open with the default password with all eight tables at the current
 * schema version. When installed, the sqlcipher shell must open it too. A second run must refuse
 * the existing file, and --password sets another key.
 */
#include "store/database.h"
#include "store/schema.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDbinit : public QObject
{
    Q_OBJECT

    static int runDbinit(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(DBINIT_PATH), args);
        p.waitForFinished();
        // A crashed or killed process gives -1 instead of an exit code that was never set.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void makesAnEncryptedDatabaseWithTheLayout()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"db.db"_s);
        QCOMPARE(runDbinit({path}), 0);

        // An unencrypted SQLite file starts with the 16-byte header "SQLite format 3" and a NUL,
        // so 16 bytes are enough to tell.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.read(16).startsWith("SQLite format 3")); // a plain reader sees no database

        Database db(path, u"qordu271846"_s);
        QCOMPARE(db.scalar(u"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('telbook', 'tel', 'mb', 'mbsms', 'backsms', 'send', 'optout', 'sendplan')"_s)
                     .toInt(),
                 8);
        // The current layout with its version: the start-up has nothing to upgrade.
        QCOMPARE(db.scalar(u"PRAGMA user_version"_s).toInt(), kSchemaVersion);
        // Closed so that this process holds no connection while the shell and the second dbinit
        // run use the file.
        db.close();

        // The engine's own shell opens it with the password.
        const QString shell = QStandardPaths::findExecutable(u"sqlcipher"_s);
        // Without sqlcipher on the PATH this part is skipped and does not fail.
        if (!shell.isEmpty()) {
            QProcess p;
            p.start(shell, {path});
            p.write("PRAGMA key = 'qordu271846';\n.tables\n");
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished());
            const QByteArray out = p.readAllStandardOutput();
            // The .tables output is searched as plain bytes, so "tel" also matches inside
            // "telbook".
            for (const char* table : {"telbook", "tel", "mb", "mbsms", "backsms", "send"})
                QVERIFY2(out.contains(table), out.constData());
        }

        QVERIFY(runDbinit({path}) != 0); // never over an existing database
        // The refused run left the file as it was: it still opens with the same password and send
        // is still empty.
        QCOMPARE(Database(path, u"qordu271846"_s).scalar(u"SELECT count(*) FROM send"_s).toInt(), 0);
    }

    void passwordOption()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"db.db"_s);
        QCOMPARE(runDbinit({path, u"--password"_s, u"另一个"_s}), 0);
        // The default password no longer opens the file, which shows up as a StoreError from
        // open().
        QVERIFY_THROWS_EXCEPTION(StoreError, Database(path, u"qordu271846"_s).open());
        Database(path, u"另一个"_s).open();
    }
};

QTEST_GUILESS_MAIN(TestDbinit)
#include "tst_dbinit.moc"
