/*
 * Tests CopyToTeam, which copies the rows of a local database into a team database. init builds
 * both sides: the team connection comes from the fixture, and a freshly created local file gets a
 * few rows per table, including a category id and an opt-out number that the team already holds.
 * The first test checks the progress callback, the per-table counts and summaries, the remapping
 * of category ids, and that a second copy adds nothing. The second makes team inserts into send
 * fail and expects every table to stay as it was. counts reads the team's rows per table in a
 * fixed order, and the expected lists follow that order.
 */
#include "store/copy_to_team.h"
#include "store/database.h"
#include "store/schema.h"
#include "store_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The local file's rows copied into a team database: all of them, once, or none.
class tst_CopyToTeam : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copiesEveryTableOnceAndKeepsCategories();
    void failureLeavesTeamDatabaseAsItWas();

private:
    QList<qint64> counts();

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<Database> m_local;
    std::unique_ptr<Database> m_team;
};

void tst_CopyToTeam::init()
{
    QUILLO_TEAM_ENGINE_ONLY();
    m_fixture = std::make_unique<StoreFixture>();
    m_team = m_fixture->connect();
    // A new local file is created at the fixture's dbPath and opened as its own connection,
    // separate from the team connection.
    CreateDatabaseFile(m_fixture->dbPath, kTestPassword);
    m_local = std::make_unique<Database>(m_fixture->dbPath, kTestPassword);
    Database& db = *m_local;
    // Two accounts; a category under another, with ids the team already uses for its own.
    db.exec(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'acct'), (2, 1, '北京', 'acct')"_s);
    db.exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (1, 0, '问候', 'other')"_s);
    // Two of the three contacts are identical; the team ends up with all three, so duplicates
    // already in the source are not merged.
    db.exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('13800000001', '张三', 'acct', 2), "
            u"('13800000002', '李四', 'acct', 0), ('13800000002', '李四', 'acct', 0)"_s);
    db.exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES ('新年好', 1, 'other')"_s);
    db.exec(u"INSERT INTO backsms (uid, mobno, msg, msp, intime) VALUES ('acct', '13800000001', 'TD', '1065', "
            u"'2026-01-02 03:04:05')"_s);
    db.exec(u"INSERT INTO send (uid, mobno, num, msg, tag, otime) VALUES ('acct', '13800000001', 1, '你好', "
            u"'成功', '2026-02-03 10:00:00'), ('other', '13800000002', 1, '你好', '成功', NULL)"_s);
    db.exec(u"INSERT INTO optout (uid, mobno) VALUES ('acct', '13800000001'), ('acct', '13800000003')"_s);
    // The team already uses tel id 1 with a caption of its own, so the copied categories cannot
    // keep ids 1 and 2.
    m_team->exec(u"INSERT INTO tel (id, pid, caption, uid) VALUES (1, 0, '团队的', 'acct')"_s);
    // The team holds 13800000003 under 'ACCT'. The local 'acct' row for the same number is not
    // added, so owners are matched regardless of letter case.
    m_team->exec(u"INSERT INTO optout (uid, mobno) VALUES ('ACCT', '13800000003')"_s);
}

void tst_CopyToTeam::cleanup()
{
    // The two connections are reset before the fixture they were made from.
    m_local.reset();
    m_team.reset();
    m_fixture.reset();
}

QList<qint64> tst_CopyToTeam::counts()
{
    QList<qint64> n;
    // The order tel, mb, telbook, mbsms, backsms, send, optout is also the order of the expected
    // lists and of the indices used into summary tables.
    for (const QString& table : {u"tel"_s, u"mb"_s, u"telbook"_s, u"mbsms"_s, u"backsms"_s, u"send"_s, u"optout"_s})
        n.append(m_team->scalar(u"SELECT count(*) FROM "_s + table).toLongLong());
    return n;
}

void tst_CopyToTeam::copiesEveryTableOnceAndKeepsCategories()
{
    qint64 lastDone = -1;
    qint64 total = 0;
    // The progress callback must never report done going backward or beyond all; it records the
    // last values seen.
    const CopyToTeamSummary first = CopyToTeam(*m_local, *m_team, [&](qint64 done, qint64 all) {
        QVERIFY(done >= lastDone && done <= all);
        lastDone = done;
        total = all;
    });
    QCOMPARE(lastDone, total);
    // Total of the local rows: 2 tel, 1 mb, 3 telbook, 1 mbsms, 1 backsms, 2 send and 2 optout
    // make 12.
    QCOMPARE(total, 2 + 1 + 3 + 1 + 1 + 2 + 2);
    // tel ends at 3, the team's own row plus 2 copied; optout ends at 2, the team's row plus the
    // one new number.
    const QList<qint64> expected{3, 1, 3, 1, 1, 2, 2};
    QCOMPARE(counts(), expected);
    qint64 added = 0;
    for (const CopyToTeamSummary::Table& table : first.tables)
        added += table.added;
    QCOMPARE(added, 2 + 1 + 3 + 1 + 1 + 2 + 1); // the team had the opt-out number 13800000003

    // The contact follows its category to the id the team gave it; the child to its parent.
    QCOMPARE(m_team->scalar(u"SELECT c.caption FROM telbook t JOIN tel c ON c.id = t.tid WHERE t.tname = '张三'"_s),
             QVariant(u"北京"_s));
    QCOMPARE(m_team->scalar(u"SELECT p.caption FROM tel c JOIN tel p ON p.id = c.pid WHERE c.caption = '北京'"_s),
             QVariant(u"客户"_s));
    QCOMPARE(m_team->scalar(u"SELECT c.caption FROM mbsms s JOIN mb c ON c.id = s.tid"_s), QVariant(u"问候"_s));
    // otime must arrive as the same text it had locally.
    QCOMPARE(m_team->scalar(u"SELECT otime FROM send WHERE uid = 'acct'"_s), QVariant(u"2026-02-03 10:00:00"_s));

    // A second copy without a callback must leave every count unchanged and add 0 rows in every
    // table.
    const CopyToTeamSummary second = CopyToTeam(*m_local, *m_team);
    QCOMPARE(counts(), expected);
    for (const CopyToTeamSummary::Table& table : second.tables)
        QCOMPARE(table.added, 0);
    // Index 2 is telbook: all 3 rows are still read but none is added, so the rerun recognises
    // rows already copied, the duplicate pair included.
    QCOMPARE(second.tables.at(2).read, 3);
}

void tst_CopyToTeam::failureLeavesTeamDatabaseAsItWas()
{
    const QList<qint64> before = counts();
    // Makes every INSERT into the team's send table fail with the text 'refused'.
    RefuseWrites(*m_team, u"send"_s, u"INSERT"_s, u"refused"_s);
    QVERIFY_THROWS_EXCEPTION(StoreError, CopyToTeam(*m_local, *m_team));
    // Every table's count must match its earlier value, not only send's.
    QCOMPARE(counts(), before);
}

QTEST_GUILESS_MAIN(tst_CopyToTeam)
#include "tst_copy_to_team.moc"
