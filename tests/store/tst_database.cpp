/*
 * Tests the Database class against whichever engine is configured, local or team. Some tests are
 * limited to one engine through QUILLO_LOCAL_ENGINE_ONLY or QUILLO_TEAM_ENGINE_ONLY, and several
 * compare against different expected text through isTeam. init creates a fresh fixture and
 * connection for each test, and cleanup drops the connection before the fixture. Along with the
 * table layout and value checks, the tests cover the Chinese messages carried by StoreError, the
 * locking behaviour of the local file, backups, reading install.ini into a team connection, team
 * connection failures and losses, and two clients setting up one schema at the same time.
 */
#include "store_fixture.h"

#include "common/install_config.h"
#include "store/team_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <thread>

class TestDatabase : public QObject
{
    Q_OBJECT

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;

private slots:
    void init()
    {
        m_store = std::make_unique<StoreFixture>();
        m_db = m_store->connect();
    }
    void cleanup()
    {
        m_db.reset();
        m_store.reset();
    }

    void layoutHasEveryTableAndColumn()
    {
        const QMap<QString, QStringList> expected{
            {u"telbook"_s,
             {u"id"_s, u"mobno"_s, u"tname"_s, u"othertel"_s, u"memo"_s, u"intime"_s, u"uid"_s, u"tid"_s}},
            {u"tel"_s, {u"ID"_s, u"PID"_s, u"Caption"_s, u"uid"_s}},
            {u"mb"_s, {u"ID"_s, u"PID"_s, u"Caption"_s, u"uid"_s}},
            {u"mbsms"_s, {u"id"_s, u"msg"_s, u"tid"_s, u"uid"_s}},
            {u"backsms"_s, {u"bid"_s, u"uid"_s, u"mobno"_s, u"msg"_s, u"msp"_s, u"intime"_s}},
            {u"send"_s, {u"sid"_s, u"uid"_s, u"mobno"_s, u"num"_s, u"msg"_s, u"tag"_s, u"intime"_s, u"otime"_s}},
        };
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // LIMIT 0 returns the column names without fetching any rows.
            const QueryResult rows = m_db->query(u"SELECT * FROM "_s + it.key() + u" LIMIT 0"_s);
            // The team database keeps its names in lower case, and has columns of its own after these.
            QStringList columns = rows.columns.mid(0, it.value().size());
            QStringList wanted = it.value();
            // Team column names are compared in lower case, so 'ID' is expected as 'id'.
            if (m_db->isTeam()) {
                for (QString& name : wanted)
                    name = name.toLower();
            }
            QCOMPARE(columns, wanted);
        }
    }

    void textSizesAreEnforced_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("limit");
        // Each row pairs an insert that binds one text value with the largest length that insert
        // must accept.
        QTest::newRow("phrase") << u"INSERT INTO mbsms (msg, uid) VALUES (?, 'a')"_s << 255;
        QTest::newRow("contact name") << u"INSERT INTO telbook (tname, uid) VALUES (?, 'a')"_s << 255;
        // Replies are stored whole: the text has no limit, the sender that of any number.
        QTest::newRow("reply number") << u"INSERT INTO backsms (mobno, uid) VALUES (?, 'a')"_s << 255;
        QTest::newRow("send tag") << u"INSERT INTO send (tag, uid) VALUES (?, 'a')"_s << 50;
        QTest::newRow("account id") << u"INSERT INTO send (uid) VALUES (?)"_s << 50;
    }
    void textSizesAreEnforced()
    {
        QFETCH(QString, sql);
        QFETCH(int, limit);
        // Counted in characters, not bytes: Chinese text fills a column as far as ASCII does.
        m_db->exec(sql, {QString(limit, u'短')});
        // One character over the limit must raise StoreError.
        QVERIFY_THROWS_EXCEPTION(StoreError, m_db->exec(sql, {QString(limit + 1, u'x')}));
        // NULL must pass the length check.
        m_db->exec(sql, {QVariant()});
    }

    // The user reads what went wrong in Chinese; the engine's English goes to the log only.
    void overLongTextSaysSoInChinese()
    {
        // Each engine logs a different warning for the same refused insert; ignoreMessage expects
        // exactly the one that applies, so it does not count as a stray message.
        if (m_db->isTeam())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refused a statement.*too long"_s));
        else
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"engine error 275 : CHECK constraint failed"_s));
        try {
            // 256 characters is one more than the phrase limit of 255.
            m_db->exec(u"INSERT INTO mbsms (msg) VALUES (?)"_s, {QString(256, u'x')});
            QFAIL("over-long phrase accepted");
        } catch (const StoreError& e) {
            // Both engines report Constraint, but each gives its own Chinese message.
            QCOMPARE(e.failure(), StoreFailure::Constraint);
            QCOMPARE(e.message(), m_db->isTeam() ? u"文字超过了该栏允许的长度，团队数据库没有写入。"_s
                                                 : u"数据不符合要求（内容过长、缺少或重复），没有保存。"_s);
        }
    }

    void ownerTestIgnoresLetterCase()
    {
        m_db->exec(u"INSERT INTO telbook (mobno, uid) VALUES ('13800000000', 'Demo')"_s);
        // 'Demo' matches 'DEMO' but not 'demo2', so the owner test is equality that ignores case,
        // not a prefix match.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM telbook WHERE uid = ?"_s, {u"DEMO"_s}).toInt(), 1);
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM telbook WHERE uid = ?"_s, {u"demo2"_s}).toInt(), 0);
    }

    void intimeDefaultsToLocalNow()
    {
        // The two-second margin on each side allows for the stored text holding whole seconds
        // only.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        m_db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES (?, ?, ?, ?, ?)"_s,
                   {u"demo"_s, u"13800000000"_s, 1, u"你好"_s, u"成功"_s});
        const QDateTime stored = QDateTime::fromString(
            m_db->scalar(u"SELECT intime FROM send WHERE sid = ?"_s, {m_db->lastInsertId()}).toString(),
            u"yyyy-MM-dd HH:mm:ss"_s);
        QVERIFY(stored.isValid());
        QVERIFY(stored >= before && stored <= QDateTime::currentDateTime().addSecs(2));
    }

    void categoryIdsAreUnique()
    {
        for (const QString& table : {u"tel"_s, u"mb"_s}) {
            m_db->exec(u"INSERT INTO "_s + table + u" (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'demo')"_s);
            // Reusing ID 1 with another caption must fail in both tel and mb.
            QVERIFY_THROWS_EXCEPTION(StoreError, m_db->exec(u"INSERT INTO "_s + table +
                                                            u" (ID, PID, Caption, uid) VALUES (1, 0, 'x', 'demo')"_s));
        }
    }

    void containsMatchesTheKeyLiterally_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("percent is literal") << u"%"_s << QStringList{u"100% 满意"_s};
        QTest::newRow("underscore is literal") << u"a_b"_s << QStringList{u"a_b"_s};
        // The C++ literal is a single backslash, which must match only the row containing c:\x.
        QTest::newRow("backslash is literal") << u"\\"_s << QStringList{u"c:\\x"_s};
        QTest::newRow("letter case ignored") << u"HELLO"_s << QStringList{u"say hello"_s};
        QTest::newRow("chinese") << u"满意"_s << QStringList{u"100% 满意"_s};
        // A null key acts as an empty pattern and matches every row except the one whose msg is
        // NULL.
        QTest::newRow("empty key: every non-null row")
            << QString() << QStringList{u"100% 满意"_s, u"a_b"_s, u"axb"_s, u"c:\\x"_s, u"say hello"_s};
    }
    void containsMatchesTheKeyLiterally()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, expected);
        for (const QVariant& msg : {QVariant(u"100% 满意"_s), QVariant(u"a_b"_s), QVariant(u"axb"_s),
                                    QVariant(u"c:\\x"_s), QVariant(u"say hello"_s), QVariant()})
            m_db->exec(u"INSERT INTO mbsms (msg, uid) VALUES (?, 'demo')"_s, {msg});
        // containsTest supplies the SQL condition for the msg column, and ContainsPattern supplies
        // the value bound to it; together they must treat %, _ and backslash as plain characters,
        // so 'a_b' must not match 'axb'.
        const QueryResult rows =
            m_db->query(u"SELECT msg FROM mbsms WHERE "_s + m_db->containsTest(u"msg"_s) + u" ORDER BY msg"_s,
                        {ContainsPattern(key)});
        QStringList found;
        for (const QVariantList& row : rows.rows)
            found.append(row.at(0).toString());
        QCOMPARE(found, expected);
    }

    void valuesRoundTrip()
    {
        // A value that looks like SQL stays a value.
        const QString hostile = u"x'); DROP TABLE send; --"_s;
        // The value is bound as a parameter, so its quote and semicolon are stored as text. A
        // 70000-character mobno checks that long text is kept whole.
        m_db->exec(u"INSERT INTO send (uid, mobno, num, msg) VALUES (?, ?, ?, ?)"_s,
                   {u"张三"_s, QString(70000, u'1'), 5000, hostile});
        const QueryResult rows = m_db->query(u"SELECT uid, length(mobno), num, msg FROM send"_s);
        QCOMPARE(rows.rows.size(), 1);
        // length() and num come back as qint64, so the expected list uses qint64 for them.
        QCOMPARE(rows.rows[0], (QVariantList{u"张三"_s, qint64(70000), qint64(5000), hostile}));
    }

    void firstUseFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password");
        QTest::newRow("missing file") << QByteArray() << kTestPassword;
        QTest::newRow("not a database") << QByteArray("hello, this is text\n").repeated(200) << kTestPassword;
        // The "use fixture" marker selects the fixture's real database, to be opened with the
        // wrong password.
        QTest::newRow("wrong password") << QByteArray("use fixture") << u"wrong"_s;
    }
    void firstUseFailures()
    {
        QUILLO_LOCAL_ENGINE_ONLY();
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        QString path = m_store->dir.filePath(u"other.db"_s);
        if (content == "use fixture")
            path = m_store->dbPath;
        else if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Database db(path, password); // setting up touches nothing
        QVERIFY(!db.isOpen());
        try {
            db.scalar(u"SELECT count(*) FROM send"_s);
            QFAIL("first use succeeded");
        } catch (const StoreError& e) {
            QVERIFY(!e.message().isEmpty());
        }
        // A failed first use must leave the object closed.
        QVERIFY(!db.isOpen());
        // For the missing-file row, other.db must still not exist afterwards: a failed first use
        // creates no file.
        QVERIFY(!QFile::exists(m_store->dir.filePath(u"other.db"_s)) || !content.isEmpty());
    }

    void lockedByAnotherConnectionFailsAfterWaiting()
    {
        QUILLO_LOCAL_ENGINE_ONLY();
        Database holder(m_store->dbPath, kTestPassword);
        // The holder keeps an exclusive lock and leaves its transaction open for the rest of the
        // test.
        holder.executeScript(u"PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"_s);
        holder.exec(u"INSERT INTO send (uid) VALUES ('x')"_s);
        // After 100 ms of waiting the read must give up with the Busy failure and its Chinese
        // message.
        m_db->setBusyTimeout(100);
        try {
            m_db->scalar(u"SELECT count(*) FROM send"_s);
            QFAIL("read through an exclusive lock");
        } catch (const StoreError& e) {
            QCOMPARE(e.failure(), StoreFailure::Busy);
            QCOMPARE(e.message(), u"数据库正被其他程序使用，请稍后再试。"_s);
        }
    }

    void secondConnectionWaitsForTheWriter()
    {
        QUILLO_LOCAL_ENGINE_ONLY();
        m_db->exec(u"INSERT INTO send (uid) VALUES ('first')"_s);
        Database writer(m_store->dbPath, kTestPassword);
        // The writer holds the write lock with 'held' not yet committed; the thread commits 200 ms
        // later.
        writer.executeScript(u"BEGIN IMMEDIATE; INSERT INTO send (uid) VALUES ('held');"_s);
        std::thread release([&writer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            writer.executeScript(u"COMMIT;"_s);
        });
        // Readers are not blocked under WAL; a second writer waits for the lock instead of failing.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send"_s).toInt(), 1);
        m_db->exec(u"INSERT INTO send (uid) VALUES ('waited')"_s);
        // Joined before the writer, which the thread uses by reference, goes out of scope.
        release.join();
        // 'first', 'held' and 'waited' make 3.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send"_s).toInt(), 3);
    }

    void backupIsAConsistentEncryptedCopy()
    {
        QUILLO_LOCAL_ENGINE_ONLY();
        m_db->exec(u"INSERT INTO mbsms (msg, uid) VALUES ('备份', 'demo')"_s);
        const QString copy = m_store->dir.filePath(u"BACKUP_1.db"_s);
        m_db->backupTo(copy);
        // The source connection stays open after backing up.
        QVERIFY(m_db->isOpen());
        Database restored(copy, kTestPassword);
        QCOMPARE(restored.scalar(u"SELECT msg FROM mbsms"_s).toString(), u"备份"_s);
        QVERIFY_THROWS_EXCEPTION(StoreError, Database(copy, u"wrong"_s).open());
        // A destination folder that does not exist must raise StoreError.
        QVERIFY_THROWS_EXCEPTION(StoreError, m_db->backupTo(m_store->dir.filePath(u"no/such/folder/x.db"_s)));
        // Files beside the destination stay as they are; nothing half-written is left.
        QFile mine(copy + u".part"_s);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own file");
        mine.close();
        // Backing up onto an existing copy again must succeed without touching the user's .part
        // file.
        m_db->backupTo(copy);
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("the user's own file"));
        // The user's file must be the only .part file in the directory, so no half-written file of
        // the backup's own remains.
        QCOMPARE(QDir(m_store->dir.path()).entryList({u"*.part"_s}), QStringList{u"BACKUP_1.db.part"_s});
    }

    // install.ini's [store] section: which store, and how libpq is to reach a team database.
    void teamConnectionFromInstallIni_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QString>("expected"); // "local", a connection string, or "refused"
        // A null kind leaves the default store kind in place, which must resolve to local.
        QTest::newRow("default") << QString() << QString() << QString() << u"local"_s;
        QTest::newRow("local") << u"local"_s << u"team"_s << QString() << u"local"_s;
        QTest::newRow("service") << u"postgresql"_s << u"quillo team"_s << QString() << u"service='quillo team'"_s;
        QTest::newRow("service and more")
            << u"postgresql"_s << u"o'k"_s << u"sslmode=verify-full"_s << u"service='o\\'k' sslmode=verify-full"_s;
        QTest::newRow("connection string")
            << u"postgresql"_s << QString() << u"host=db.example dbname=quillo"_s << u"host=db.example dbname=quillo"_s;
        // An unknown store kind must throw instead of falling back to local.
        QTest::newRow("unknown kind") << u"mysql"_s << QString() << QString() << u"refused"_s;
    }
    void teamConnectionFromInstallIni()
    {
        QFETCH(QString, kind);
        QFETCH(QString, service);
        QFETCH(QString, conninfo);
        QFETCH(QString, expected);
        InstallConfig config = InstallConfig::defaults();
        // isNull, not isEmpty, marks the row that keeps the default kind.
        if (!kind.isNull())
            config.storeKind = kind;
        config.teamService = service;
        config.teamConninfo = conninfo;
        if (expected == u"refused"_s) {
            QVERIFY_THROWS_EXCEPTION(StoreError, TeamConnectionFor(config));
            return;
        }
        const std::optional<TeamConnection> team = TeamConnectionFor(config);
        // An empty optional stands for the local store, which the rows write as "local".
        QCOMPARE(team ? team->conninfo : u"local"_s, expected);
    }

    // What the user reads when the team database cannot be reached: the cause in Chinese,
    // never the library's English text.
    void teamConnectFailures_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QByteArray>("passfile");
        QTest::addColumn<QString>("cause");
        QTest::newRow("server unreachable") << u"port=1"_s << QByteArray() << u"没有应答"_s;
        QTest::newRow("wrong password") << u"user=quillo_pw"_s << QByteArray("*:*:*:quillo_pw:wrong\n")
                                        << u"密码不对"_s;
        QTest::newRow("no password saved") << u"user=quillo_pw"_s << QByteArray("") << u"没有为它保存密码"_s;
        // The one place a password could be written is ignored: it never reaches the server.
        QTest::newRow("password in the connection string")
            << u"user=quillo_pw password=right-password"_s << QByteArray("") << u"没有为它保存密码"_s;
        QTest::newRow("TLS refused") << u"sslmode=require"_s << QByteArray() << u"安全连接"_s;
        QTest::newRow("no such database") << u"dbname=no_such_db"_s << QByteArray() << u"不存在"_s;
    }
    void teamConnectFailures()
    {
        QUILLO_TEAM_ENGINE_ONLY();
        QFETCH(QString, extra);
        QFETCH(QByteArray, passfile);
        QFETCH(QString, cause);
        const QString passPath = m_store->dir.filePath(u"pgpass"_s);
        QFile pass(passPath);
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(passfile);
        pass.close();
        // The passfile is made readable by its owner only; libpq ignores a password file that
        // others can read.
        pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Each row's extra settings are appended after the test connection string and the passfile
        // path.
        Database db(TeamConnection{TeamTestConninfo() + u" passfile="_s + passPath + u' ' + extra});
        try {
            db.scalar(u"SELECT 1"_s);
            QFAIL("connected");
        } catch (const StoreError& e) {
            QVERIFY2(e.message().contains(cause), qPrintable(e.message()));
            QCOMPARE(e.failure(), StoreFailure::Connection);
            // None of these English words may appear in the message shown to the user.
            for (const char* english : {"FATAL", "connection", "password", "SSL"})
                QVERIFY2(!e.message().contains(QLatin1StringView(english)), qPrintable(e.message()));
        }
        QVERIFY(!db.isOpen());
        // With the right password saved, the same settings connect at the next use.
        if (extra == u"user=quillo_pw"_s) {
            QVERIFY(pass.open(QIODevice::WriteOnly));
            pass.write("*:*:*:quillo_pw:right-password\n");
            pass.close();
            // The same object connects at its next use, so a failed connect does not leave it
            // unusable.
            QCOMPARE(db.scalar(u"SELECT 1"_s).toInt(), 1);
        }
    }

    // The server ends the connection in the middle of a transaction: what the transaction
    // wrote is gone, its later statements are refused instead of running on a new
    // connection, and the next action connects again.
    void teamConnectionLostMidTransaction()
    {
        QUILLO_TEAM_ENGINE_ONLY();
        Database admin(TeamConnection{TeamTestConninfo()});
        // Reads the server process id behind m_db's current connection.
        const auto backend = [this] { return m_db->scalar(u"SELECT pg_backend_pid()"_s).toLongLong(); };
        {
            Transaction transaction(*m_db);
            m_db->exec(u"INSERT INTO send (uid, msg) VALUES ('demo', 'first')"_s);
            // A separate admin connection ends m_db's server process while its transaction is
            // still open.
            admin.exec(u"SELECT pg_terminate_backend(?)"_s, {backend()});
            try {
                m_db->exec(u"INSERT INTO send (uid, msg) VALUES ('demo', 'second')"_s);
                QFAIL("wrote on a lost connection");
            } catch (const StoreError& e) {
                QCOMPARE(e.failure(), StoreFailure::Connection);
                QVERIFY2(e.message().contains(u"连接中断"_s), qPrintable(e.message()));
            }
            // Later statements and the commit inside the broken transaction must throw as well.
            QVERIFY_THROWS_EXCEPTION(StoreError, m_db->exec(u"INSERT INTO send (uid, msg) VALUES ('demo', 'x')"_s));
            QVERIFY_THROWS_EXCEPTION(StoreError, transaction.commit());
        }
        // The first insert was lost with the connection, so no row remains.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send"_s).toInt(), 0);
        // Outside a transaction a lost connection fails one statement; the next reconnects.
        admin.exec(u"SELECT pg_terminate_backend(?)"_s, {backend()});
        // The first statement after the loss fails; the next one must reconnect and succeed.
        QVERIFY_THROWS_EXCEPTION(StoreError, m_db->scalar(u"SELECT count(*) FROM send"_s));
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send"_s).toInt(), 0);
    }

    // Two desktops starting at once on an empty team database: one lays it out, the other
    // waits for it and finds it current.
    void teamSchemaLaidOutOnceWhenTwoStartTogether()
    {
        QUILLO_TEAM_ENGINE_ONLY();
        // Empties the team database so both clients start with no schema.
        m_db->executeScript(u"DROP SCHEMA public CASCADE; CREATE SCHEMA public;"_s);
        SchemaUpgradeResult first;
        SchemaUpgradeResult second;
        // The second client uses its own connection on its own thread, racing the main thread.
        std::thread other([&second] {
            Database db(TeamConnection{TeamTestConninfo()});
            second = UpgradeDatabaseSchema(db);
        });
        first = UpgradeDatabaseSchema(*m_db);
        other.join();
        QVERIFY2(first.message.isEmpty() && second.message.isEmpty(), qPrintable(first.message + second.message));
        // The outcomes must add up to Upgraded plus Current, meaning one client set the schema up
        // and the other found it current.
        QCOMPARE(int(first.outcome) + int(second.outcome),
                 int(SchemaUpgradeResult::Outcome::Upgraded) + int(SchemaUpgradeResult::Outcome::Current));
        // Exactly one version row, holding the current team schema version.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM quillo_schema"_s).toInt(), 1);
        QCOMPARE(m_db->scalar(u"SELECT version FROM quillo_schema"_s).toInt(), kTeamSchemaVersion);
        // A further upgrade on the finished schema must report Current.
        QCOMPARE(UpgradeDatabaseSchema(*m_db).outcome, SchemaUpgradeResult::Outcome::Current);
    }
};

// Runs the tests without a GUI application; the moc include supplies the meta-object code for this
// .cpp's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
