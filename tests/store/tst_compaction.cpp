/*
 * Tests compaction of the encrypted local database file, and the preparation step that can restore
 * it from db.bak. init gives each test a fresh StoreFixture and cleanup drops it, so no file in
 * the fixture directory carries over between tests. Most tests first call fillAndThin to leave
 * freed space in the file. They then run CompactDatabaseFile or CampactAccessDB and check the
 * result on disk through rowsIn, which opens a connection of its own. Compaction works through
 * tmpDB.mdb beside the database: the tests expect that file to be gone after every run, and expect
 * a tmpDB.mdb found beforehand to stop compaction without being touched.
 */
#include "store/compaction_p.h"
#include "store/local_store.h"
#include "store_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

// Registers CompactionStep as a meta-type so QTest::addColumn and QFETCH can carry it as a data
// column in failuresAreSilentAndLoseNothing.
Q_DECLARE_METATYPE(CompactionStep)

class TestCompaction : public QObject
{
    Q_OBJECT

    std::unique_ptr<StoreFixture> m_store;

    // The working copy that compaction writes next to the database; the tests assert it is absent
    // after each compaction they run.
    QString tmpPath() const { return m_store->dir.filePath(u"tmpDB.mdb"_s); }

    // 2000 rows, of which every second one is deleted again.
    void fillAndThin()
    {
        // All 2000 inserts run inside one explicit transaction, so they commit once instead of
        // once per row. Each mobno is 500 copies of a single digit, which gives the file enough
        // bulk that deleting half the rows leaves clearly measurable free space.
        auto db = m_store->connect();
        db->executeScript(u"BEGIN;"_s);
        for (int i = 0; i < 2000; ++i)
            db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES ('demo', ?, 1, ?, '成功')"_s,
                     {QString(500, QChar(u'0' + i % 10)), u"第%1批"_s.arg(i)});
        db->executeScript(u"COMMIT;"_s);
        // With sids 1 to 2000 this deletes the even ones and keeps the 1000 odd ones, which is the
        // count the tests compare against.
        db->exec(u"DELETE FROM send WHERE sid % 2 = 0"_s);
    }

    int rowsIn(const QString& path) const
    {
        // Opens a separate connection on path, so the count reflects what is in the file rather
        // than what a still-open connection sees; the connection ends when the method returns.
        Database db(path, kTestPassword);
        return db.scalar(u"SELECT count(*) FROM send"_s).toInt();
    }

private slots:
    void init() { m_store = std::make_unique<StoreFixture>(); }
    void cleanup() { m_store.reset(); }

    void compactsAndKeepsRowsAndPassword()
    {
        fillAndThin();
        // Size before compaction; the check that follows requires the result to be under three
        // quarters of it, so a 2 MB file must end below 1.5 MB.
        const qint64 before = QFileInfo(m_store->dbPath).size();
        // No return value is checked here; the call is judged only by the file it leaves behind.
        CampactAccessDB(m_store->dbPath, kTestPassword);
        QVERIFY(QFileInfo(m_store->dbPath).size() < before * 3 / 4);
        QVERIFY(!QFile::exists(tmpPath()));
        QCOMPARE(rowsIn(m_store->dbPath), 1000);
        // Opening with a different password must throw, which shows the compacted file is still
        // encrypted under the same password.
        QVERIFY_THROWS_EXCEPTION(StoreError, Database(m_store->dbPath, u"other"_s).open());
        Database db(m_store->dbPath, kTestPassword);
        // The lowest surviving sid is 1, inserted with i = 0, so its msg must read 第0批 exactly as
        // written.
        QCOMPARE(db.scalar(u"SELECT msg FROM send ORDER BY sid LIMIT 1"_s).toString(), u"第0批"_s);
        // The layout survives, constraints included.
        QVERIFY_THROWS_EXCEPTION(StoreError, db.exec(u"INSERT INTO mbsms (msg) VALUES (?)"_s, {QString(256, u'x')}));
        db.exec(u"INSERT INTO send (uid) VALUES ('x')"_s);
        // 2000 keys were used before half the rows were deleted, so the new row gets 2001 rather
        // than 1001: the key counter is carried into the compacted file.
        QCOMPARE(db.lastInsertId(), 2000 + 1); // the key keeps growing past deleted rows
        // So does the layout version, which the upgrade after compaction goes by.
        QCOMPARE(db.scalar(u"PRAGMA user_version"_s).toInt(), kSchemaVersion);
        // Closed so that the external shell below is the only thing reading the file.
        db.close();

        // The copy was keyed with the key already derived for the file: the engine's own shell,
        // given the password alone, must read it.
        QProcess shell;
        // Started by program name, so the sqlcipher tool has to be found on the PATH for this
        // check to pass.
        shell.start(u"sqlcipher"_s, {m_store->dbPath});
        shell.write("PRAGMA key = '" + kTestPassword.toUtf8() + "';\nSELECT count(*) FROM send;\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished());
        // The 1000 thinned rows plus the one inserted above give 1001.
        QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray("1001"));
    }

    void uncommittedLogIsFoldedIn()
    {
        // A crashed run leaves its committed rows in the write-ahead log only.
        auto writer = m_store->connect();
        // The database file and its -wal are copied while the writer is still open, so the copied
        // log still holds this committed row.
        writer->exec(u"INSERT INTO send (uid) VALUES ('in the log')"_s);
        QVERIFY(QFileInfo(m_store->dbPath + u"-wal"_s).size() > 0);
        QFile::copy(m_store->dbPath, m_store->dbPath + u".copy"_s);
        QFile::copy(m_store->dbPath + u"-wal"_s, m_store->dbPath + u".copy-wal"_s);
        // After the writer is closed, the copies taken while it was open replace both files,
        // leaving the row in the restored -wal only.
        writer.reset();
        QFile::remove(m_store->dbPath);
        QFile::rename(m_store->dbPath + u".copy"_s, m_store->dbPath);
        QFile::rename(m_store->dbPath + u".copy-wal"_s, m_store->dbPath + u"-wal"_s);

        // Compaction must take the log into account, so the compacted file has to hold that one
        // row.
        QVERIFY(CompactDatabaseFile(m_store->dbPath, kTestPassword));
        QCOMPARE(rowsIn(m_store->dbPath), 1);
    }

    void leftOverCopyIsNeverTouched()
    {
        fillAndThin();
        QFile leftover(tmpPath());
        // Puts down a tmpDB.mdb that compaction did not make itself.
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("only copy of something");
        leftover.close();
        // Reads the whole database file up front so it can be compared byte for byte after the
        // refused compaction.
        const QByteArray dbBefore = [&] {
            QFile f(m_store->dbPath);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Compaction must return false when the working-copy path is already taken, and must leave
        // both the database and the leftover exactly as they were.
        QVERIFY(!CompactDatabaseFile(m_store->dbPath, kTestPassword));
        QFile f(m_store->dbPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), dbBefore);
        QVERIFY(leftover.open(QIODevice::ReadOnly));
        QCOMPARE(leftover.readAll(), QByteArray("only copy of something"));
    }

    void failuresAreSilentAndLoseNothing_data()
    {
        QTest::addColumn<CompactionStep>("step");
        // One row for each CompactionStep; the predicate passed to CompactDatabaseFile returns
        // true only at the chosen step, which forces a failure there.
        QTest::newRow("open") << CompactionStep::OpenDatabase;
        QTest::newRow("fold log") << CompactionStep::FoldLog;
        QTest::newRow("export") << CompactionStep::ExportCopy;
        QTest::newRow("close") << CompactionStep::CloseDatabase;
        QTest::newRow("sync copy") << CompactionStep::SyncCopy;
        QTest::newRow("replace") << CompactionStep::Replace;
    }
    void failuresAreSilentAndLoseNothing()
    {
        QFETCH(CompactionStep, step);
        fillAndThin();
        QVERIFY(!CompactDatabaseFile(m_store->dbPath, kTestPassword, [step](CompactionStep s) { return s == step; }));
        // The forced failure must still leave all 1000 rows readable in the original file.
        QCOMPARE(rowsIn(m_store->dbPath), 1000);
        // Our own unfinished copy is cleared away, so the next start compacts normally.
        QVERIFY(!QFile::exists(tmpPath()));
        // A second, unforced run must succeed, which shows the failed run left nothing behind that
        // would block it.
        QVERIFY(CompactDatabaseFile(m_store->dbPath, kTestPassword));
        QCOMPARE(rowsIn(m_store->dbPath), 1000);
    }

    void wrongPasswordOrMissingFileChangesNothing()
    {
        const qint64 size = QFileInfo(m_store->dbPath).size();
        // A wrong password must return false, leave the file size as it was, and create no working
        // copy.
        QVERIFY(!CompactDatabaseFile(m_store->dbPath, u"wrong"_s));
        QCOMPARE(QFileInfo(m_store->dbPath).size(), size);
        QVERIFY(!QFile::exists(tmpPath()));
        // A path with no file behind it also returns false and leaves no working copy.
        QVERIFY(!CompactDatabaseFile(m_store->dir.filePath(u"none.db"_s), kTestPassword));
        QVERIFY(!QFile::exists(tmpPath()));
    }

    void openConnectionElsewhereSkipsCompaction()
    {
        fillAndThin();
        auto other = m_store->connect();
        other->exec(u"INSERT INTO send (uid) VALUES ('other process')"_s);
        // Compaction must decline while another connection has the file open.
        QVERIFY(!CompactDatabaseFile(m_store->dbPath, kTestPassword));
        other->exec(u"INSERT INTO send (uid) VALUES ('still the same file')"_s);
        other.reset();
        // The 1000 thinned rows plus the other connection's two inserts give 1002, so nothing was
        // lost or duplicated while it stayed open.
        QCOMPARE(rowsIn(m_store->dbPath), 1002);
    }

    void prepareTakesBackupOnlyWhenDatabaseIsMissing()
    {
        auto db = m_store->connect();
        db->exec(u"INSERT INTO send (uid) VALUES ('from backup')"_s);
        db.reset();
        const QString bak = m_store->dir.filePath(u"db.bak"_s);
        // db.bak is an exact copy of a database holding the single 'from backup' row.
        QVERIFY(QFile::copy(m_store->dbPath, bak));

        // Both present: both stay as they are.
        auto shared = PrepareLocalDatabase(m_store->dir.path(), kTestPassword);
        QVERIFY(QFile::exists(bak));
        QVERIFY(!shared->isOpen()); // set up, not opened
        shared.reset();

        // Once the database is gone, PrepareLocalDatabase must use db.bak up (it no longer exists
        // afterwards) and serve its row.
        QFile::remove(m_store->dbPath);
        shared = PrepareLocalDatabase(m_store->dir.path(), kTestPassword);
        QVERIFY(!QFile::exists(bak));
        QCOMPARE(shared->scalar(u"SELECT uid FROM send"_s).toString(), u"from backup"_s);
    }

    void backupIsNotSpoiledByTheLostDatabasesLog()
    {
        const QString bak = m_store->dir.filePath(u"db.bak"_s);
        // The backup is taken before the 'lost' row exists, so it holds no rows in send.
        QVERIFY(QFile::copy(m_store->dbPath, bak));
        {
            // A run that ended without closing leaves its committed rows in the log.
            auto db = m_store->connect();
            db->exec(u"INSERT INTO send (uid) VALUES ('lost')"_s);
            // The log is copied while the connection is still open, before the block ends and
            // closes it.
            QVERIFY(QFile::copy(m_store->dbPath + u"-wal"_s, m_store->dir.filePath(u"stale-wal"_s)));
        }
        QFile::remove(m_store->dbPath);
        // The database is removed but its stale -wal is put back beside the path where the
        // restored backup will go.
        QVERIFY(QFile::rename(m_store->dir.filePath(u"stale-wal"_s), m_store->dbPath + u"-wal"_s));

        auto shared = PrepareLocalDatabase(m_store->dir.path(), kTestPassword);
        // A count of 0 and a passing integrity check show that the stale log was not applied over
        // the restored backup.
        QCOMPARE(shared->scalar(u"SELECT count(*) FROM send"_s).toInt(), 0);
        QCOMPARE(shared->scalar(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
    }

    void prepareWithoutAnyDatabaseFailsOnlyAtFirstUse()
    {
        QFile::remove(m_store->dbPath);
        // With neither a database nor a backup, preparation still returns an object; the failure
        // only appears at the first query.
        auto shared = PrepareLocalDatabase(m_store->dir.path(), kTestPassword);
        QVERIFY_THROWS_EXCEPTION(StoreError, shared->scalar(u"SELECT 1"_s));
        QVERIFY(!QFile::exists(m_store->dbPath)); // no empty database made behind the user's back
    }
};

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestCompaction)
#include "tst_compaction.moc"
