// The start-up upgrade of an older db.db to the current layout.
#include "send/send_plan_store.h"
#include "store/database.h"
#include "store/local_store.h"
#include "store/schema.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"qordu271846"_s;

QString OldSchema(int version)
{
    QFile file(QStringLiteral(FIXTURE_DIR "/schema_v%1.sql").arg(version));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture schema_v%d.sql missing", version);
    return QString::fromUtf8(file.readAll());
}

// Every table's rows, in key order, as text: what an upgrade must leave as it was.
QStringList Rows(Database& db)
{
    QStringList out;
    for (const QString& table : {u"telbook"_s, u"tel"_s, u"mb"_s, u"mbsms"_s, u"backsms"_s, u"send"_s}) {
        const QueryResult result = db.query(u"SELECT * FROM \"%1\" ORDER BY rowid"_s.arg(table));
        for (const QVariantList& row : result.rows) {
            QStringList cells;
            for (const QVariant& v : row)
                cells.append(v.isNull() ? u"<null>"_s : v.toString());
            out.append(table + u':' + cells.join(u'|'));
        }
    }
    return out;
}

// The layout as the engine keeps it, blanks folded (a column added by ALTER TABLE ends its
// statement without the line break schema.sql has), sorted by name.
QStringList Layout(Database& db)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    QStringList out;
    const QueryResult result =
        db.query(u"SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"_s);
    for (const QVariantList& row : result.rows)
        out.append(row.at(0).toString() + u' ' + row.at(1).toString() + u' ' +
                   row.at(2).toString().replace(blanks, u" "_s).replace(u" )"_s, u")"_s).replace(u" ,"_s, u","_s));
    return out;
}

int Version(Database& db)
{
    return int(db.scalar(u"PRAGMA user_version"_s).toLongLong());
}

// An old file with rows in every table, as the previous dbinit and the pages made it.
void MakeOldDatabase(const QString& path, bool withStatusIndex, int version = 0)
{
    Database db(path, kPassword, Database::OpenMode::Create);
    db.executeScript(OldSchema(version));
    if (!withStatusIndex)
        db.exec(u"DROP INDEX send_owner_status"_s);
    db.exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('13800000001', '张三', 'demo', 1)"_s);
    db.exec(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'demo')"_s);
    db.exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (1, 0, '节日', 'guest')"_s);
    db.exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES ('新年好', 1, 'guest')"_s);
    db.exec(u"INSERT INTO backsms (uid, mobno, msg, msp, intime) VALUES ('demo', '13800000002', 'T', '106', "
            u"'2026-01-02 03:04:05')"_s);
    db.exec(u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES ('demo', '13800000001,13800000002', 2, "
            u"'你好', '成功', '2026-01-01 10:00:00')"_s);
}

} // namespace

class TestSchemaUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void newFileHasCurrentVersion();
    void upgradesOldFileKeepingRows_data();
    void upgradesOldFileKeepingRows();
    void sendPlansReadTheSameAfterTheUpgrade();
    void newerFileIsLeftUntouched();
    void failedStepRollsBackEverything();
    void missingFileIsNotCreated();
};

void TestSchemaUpgrade::newFileHasCurrentVersion()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    CreateDatabaseFile(path, kPassword);
    Database db(path, kPassword);
    QCOMPARE(Version(db), kSchemaVersion);
    QCOMPARE(UpgradeDatabaseSchema(db).outcome, SchemaUpgradeResult::Outcome::Current);
}

void TestSchemaUpgrade::upgradesOldFileKeepingRows_data()
{
    QTest::addColumn<bool>("withStatusIndex");
    QTest::addColumn<int>("version");
    QTest::newRow("version 0") << true << 0;
    QTest::newRow("version 0 before the status index") << false << 0;
    QTest::newRow("version 1") << true << 1;
    QTest::newRow("version 2") << true << 2;
    QTest::newRow("version 3") << true << 3;
}

void TestSchemaUpgrade::upgradesOldFileKeepingRows()
{
    QFETCH(bool, withStatusIndex);
    QFETCH(int, version);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    MakeOldDatabase(path, withStatusIndex, version);
    QStringList rowsBefore;
    {
        Database old(path, kPassword);
        QCOMPARE(Version(old), version);
        rowsBefore = Rows(old);
    }
    QCOMPARE(rowsBefore.size(), 6);

    // As the start-up does it: compaction first, then the upgrade.
    SchemaUpgradeResult result;
    std::unique_ptr<Database> db = PrepareLocalDatabase(dir.path(), kPassword, &result);
    QCOMPARE(result.outcome, SchemaUpgradeResult::Outcome::Upgraded);
    QCOMPARE(result.fromVersion, version);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(Version(*db), kSchemaVersion);
    // The scheduled time added to `send` is empty in the old rows.
    for (QString& row : rowsBefore) {
        if (version < 3 && row.startsWith(u"send:"_s))
            row += u"|<null>"_s;
    }
    QCOMPARE(Rows(*db), rowsBefore);

    QTemporaryDir freshDir;
    CreateDatabaseFile(freshDir.filePath(u"db.db"_s), kPassword);
    Database fresh(freshDir.filePath(u"db.db"_s), kPassword);
    QCOMPARE(Layout(*db), Layout(fresh));

    // The new tables work, and keys go on from the old rows.
    db->exec(u"INSERT INTO optout (uid, mobno) VALUES ('demo', '13800000002')"_s);
    db->exec(u"INSERT INTO send (uid, num, tag) VALUES ('demo', 1, '成功')"_s);
    QCOMPARE(db->scalar(u"SELECT max(sid) FROM send"_s).toLongLong(), 2);
    QCOMPARE(UpgradeDatabaseSchema(*db).outcome, SchemaUpgradeResult::Outcome::Current);
}

// A version 3 file kept a plan's states in the plan's row: an open plan is taken up as it
// stood, an ended one stays ended.
void TestSchemaUpgrade::sendPlansReadTheSameAfterTheUpgrade()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    MakeOldDatabase(path, true, 3);
    {
        // The plans as this program makes them, moved into the old file as it kept them.
        QTemporaryDir newDir;
        CreateDatabaseFile(newDir.filePath(u"db.db"_s), kPassword);
        Database made(newDir.filePath(u"db.db"_s), kPassword);
        QStringList numbers;
        for (int i = 0; i < 12'000; ++i)
            numbers.append(QString::number(13'900'000'001LL + i));
        SendPlan plan = SendPlan::Prepare(numbers.join(u','), numbers.size(), u"您好"_s, 1);
        SendPlanStore store(made, "m1");
        for (const QString& states : {u"SFF"_s, u"SWP"_s}) {
            for (qsizetype i = 0; i < states.size(); ++i)
                plan.batches[i].state = BatchStateOfLetter(states[i]);
            store.Create(u"demo"_s, plan);
        }
        const QString columns = u"pid, uid, msg, parts, count, numbers, bounds, checksum, finished, otime, messages"_s;
        Database old(path, kPassword);
        for (const QVariantList& row :
             made.query(u"SELECT %1, sendplanstate.states FROM sendplan JOIN sendplanstate USING (pid)"_s.arg(columns))
                 .rows)
            old.exec(u"INSERT INTO sendplan (%1, states) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s.arg(columns),
                     row);
    }

    SchemaUpgradeResult result;
    std::unique_ptr<Database> db = PrepareLocalDatabase(dir.path(), kPassword, &result);
    QCOMPARE(result.outcome, SchemaUpgradeResult::Outcome::Upgraded);
    SendPlanStore store(*db, "m1");
    std::optional<UnfinishedSendPlan> open = store.TakeUp(u"demo"_s);
    QVERIFY(open);
    QCOMPARE(open->planId, 2);
    QCOMPARE(open->plan.statesText(), u"SUP"_s); // the batch on the wire has an unknown outcome now
    QCOMPARE(open->pendingNumbers().size(), 2'000);
    QVERIFY(!store.TakeUpBefore(u"demo"_s, open->planId));
}

void TestSchemaUpgrade::newerFileIsLeftUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    CreateDatabaseFile(path, kPassword);
    QStringList layoutBefore;
    {
        Database db(path, kPassword);
        db.exec(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion + 1));
        db.exec(u"CREATE TABLE later (x)"_s);
        layoutBefore = Layout(db);
    }
    SchemaUpgradeResult result;
    std::unique_ptr<Database> db = PrepareLocalDatabase(dir.path(), kPassword, &result);
    QCOMPARE(result.outcome, SchemaUpgradeResult::Outcome::TooNew);
    QCOMPARE(result.fromVersion, kSchemaVersion + 1);
    QVERIFY(result.message.contains(u"较新版本"_s));
    QCOMPARE(Version(*db), kSchemaVersion + 1);
    QCOMPARE(Layout(*db), layoutBefore);
}

void TestSchemaUpgrade::failedStepRollsBackEverything()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    MakeOldDatabase(path, false);
    QStringList layoutBefore;
    {
        Database db(path, kPassword);
        // A table of the same name that is not ours makes a later step fail.
        db.exec(u"CREATE TABLE sendplan (x)"_s);
        layoutBefore = Layout(db);
    }
    Database db(path, kPassword);
    const SchemaUpgradeResult result = UpgradeDatabaseSchema(db);
    QCOMPARE(result.outcome, SchemaUpgradeResult::Outcome::Failed);
    QVERIFY(result.message.startsWith(u"数据库升级失败"_s));
    QCOMPARE(Version(db), 0);
    // Neither the status index nor the opt-out table made before the failing step is left.
    QCOMPARE(Layout(db), layoutBefore);
}

void TestSchemaUpgrade::missingFileIsNotCreated()
{
    QTemporaryDir dir;
    SchemaUpgradeResult result;
    PrepareLocalDatabase(dir.path(), kPassword, &result);
    QCOMPARE(result.outcome, SchemaUpgradeResult::Outcome::Unavailable);
    QVERIFY(result.message.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(u"db.db"_s)));
}

QTEST_GUILESS_MAIN(TestSchemaUpgrade)
#include "tst_schema_upgrade.moc"
