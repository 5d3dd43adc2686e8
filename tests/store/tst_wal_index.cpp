// The engine's log index (db.db-shm) going bad under a running program: every connection of
// the process refuses with a text that says why instead of letting the engine touch the
// broken mapping (which ends in SIGBUS), and the bus error that can still happen while a
// statement runs ends the process with a message instead of killing it silently.
#include "store_fixture.h"

#include "store/wal_index_fault.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

const QString kInsert = u"INSERT INTO mbsms (msg, uid) VALUES ('您好', 'demo')"_s;

} // namespace

class TestWalIndex : public QObject
{
    Q_OBJECT

private slots:
    void spoiledIndexStopsEveryConnection_data();
    void spoiledIndexStopsEveryConnection();
    void ordinaryUseIsNoAlarm();
    void busErrorInIndexEndsWithMessage_data();
    void busErrorInIndexEndsWithMessage();
};

void TestWalIndex::spoiledIndexStopsEveryConnection_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("inTransaction"); // between the transaction's writes and its commit

    for (const QString& how : {u"truncated"_s, u"replaced"_s, u"removed"_s}) {
        QTest::newRow(qPrintable(how)) << how << false;
        QTest::newRow(qPrintable(how + u" inside a transaction"_s)) << how << true;
    }
}

void TestWalIndex::spoiledIndexStopsEveryConnection()
{
    QFETCH(QString, how);
    QFETCH(bool, inTransaction);
    StoreFixture store;
    const QString index = store.dbPath + u"-shm"_s;
    const auto job = store.connect();
    const auto page = store.connect(); // the window thread's connection
    job->exec(kInsert);
    QCOMPARE(page->scalar(u"SELECT count(*) FROM mbsms"_s).toInt(), 1);
    const qint64 indexSize = QFileInfo(index).size();
    QVERIFY(indexSize > 0);

    const QString expected = u"数据库的索引文件 db.db-shm 被删除、替换或截短了，"_s;
    try {
        if (inTransaction) {
            Transaction transaction(*job);
            job->exec(kInsert);
            QVERIFY(SpoilWalIndex(store.dbPath, how));
            transaction.commit();
        } else {
            QVERIFY(SpoilWalIndex(store.dbPath, how));
            job->exec(kInsert);
        }
        QFAIL("the job's connection went on with a spoiled index");
    } catch (const StoreError& error) {
        QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
        QVERIFY(error.message().contains(u"重新启动本软件"_s));
    }

    // Another program fills the file out again: what this process mapped is still not trusted.
    QFile refilled(index);
    QVERIFY(refilled.open(QIODevice::ReadWrite));
    QVERIFY(refilled.resize(indexSize));
    refilled.close();
    for (Database* db : {job.get(), page.get()}) {
        QVERIFY_THROWS_EXCEPTION(StoreError, db->scalar(u"SELECT count(*) FROM mbsms"_s));
        QVERIFY_THROWS_EXCEPTION(StoreError, Transaction{*db});
    }
    QVERIFY_THROWS_EXCEPTION(StoreError, store.connect()->open());

    // After a restart (another process) the commits before are there, the one cut short not.
    QProcess reader;
    reader.start(u"sqlcipher"_s, {store.dbPath});
    QVERIFY(reader.waitForStarted());
    reader.write(u"PRAGMA key = '%1';\nSELECT count(*) FROM mbsms;\n"_s.arg(kTestPassword).toUtf8());
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished());
    QCOMPARE(reader.readAllStandardOutput().trimmed(), "1");
}

// A database used as the program uses it: two connections, a log that grows past the index's
// first block, a checkpoint, every connection closed (the engine removes the index) and opened
// again.
void TestWalIndex::ordinaryUseIsNoAlarm()
{
    StoreFixture store;
    const QString index = store.dbPath + u"-shm"_s;
    auto first = store.connect();
    const auto second = store.connect();
    const qint64 before = QFileInfo(index).size();
    {
        Transaction transaction(*first);
        Statement insert(*first, u"INSERT INTO mbsms (msg, uid) VALUES (?, 'demo')"_s);
        for (int i = 0; i < 8000; ++i) {
            insert.bind(1, QString(250, u'长'));
            insert.step();
            insert.reset();
        }
        transaction.commit();
    }
    QVERIFY2(QFileInfo(index).size() > before, "the index grew");
    QCOMPARE(second->scalar(u"SELECT count(*) FROM mbsms"_s).toInt(), 8000);
    second->checkpoint();
    first->exec(kInsert);

    first.reset();
    second->close();
    QVERIFY(!QFile::exists(index));
    first = store.connect();
    first->exec(kInsert);
    QCOMPARE(second->scalar(u"SELECT count(*) FROM mbsms"_s).toInt(), 8002);
}

void TestWalIndex::busErrorInIndexEndsWithMessage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ended"); // by the handler, else killed by the signal

    QTest::newRow("index") << u"db.db-shm"_s << true;
    QTest::newRow("index removed while mapped") << u"db.db-shm removed"_s << true;
    QTest::newRow("another file") << u"db.db-wal"_s << false;
    QTest::newRow("sent, not a fault") << u"kill"_s << false;
}

// A child maps the file, cuts it short and reads the mapping, as the engine would.
void TestWalIndex::busErrorInIndexEndsWithMessage()
{
    QFETCH(QString, file);
    QFETCH(bool, ended);
    QTemporaryDir dir;
    QProcess child;
    child.start(QStringLiteral(FAULT_CHILD_PATH), {dir.path(), file});
    QVERIFY(child.waitForFinished(20'000));
    const QString error = QString::fromUtf8(child.readAllStandardError());
    if (!ended) {
#if defined(__SANITIZE_ADDRESS__)
        // The action the handler hands back to is the sanitizer's: it reports the signal.
        QVERIFY2(error.contains(u"AddressSanitizer"_s), qPrintable(error));
        QVERIFY(!error.contains(u"数据库的索引文件"_s));
#else
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGBUS);
        QVERIFY(error.isEmpty());
#endif
        return;
    }
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), kWalIndexLostExitCode);
    const QString says = u"数据库的索引文件 %1 在使用中变得不可用"_s.arg(dir.filePath(u"db.db-shm"_s));
    QVERIFY2(error.startsWith(says), qPrintable(error));
    QCOMPARE(error.count(u'\n'), 1);
    QFile log(dir.filePath(u"quillo.log"_s));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(u"F quillo.store.database: "_s + says));
}

QTEST_GUILESS_MAIN(TestWalIndex)
#include "tst_wal_index.moc"
