// The maintenance page's copy of the local file into the team database, driven by keys.
#include "app/copy_to_team_window.h"
#include "app/maintenance_page.h"
#include "common/account_state.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/store_engines.h"
#include "support/temp_program_folder.h"

#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

// The caption of the tree item that starts the copy. chooseCopyItem checks that End lands on it,
// localFileHasNoCopyItem looks for it, and the summary box must carry it as its caption.
const QString kCaption = u"复制到团队数据库"_s;
// init puts this into the install config as the database password, and every local file here is
// created and opened with it, so the configured password and the file's own always agree.
const QString kPassword = u"local-password"_s;

} // namespace

// Before each test, init gives it its own program folder and config. Each test then states the one
// storage engine it runs under.
class tst_CopyToTeamPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();
    void localFileHasNoCopyItem();
    void copiesOnceWithProgressAndSummary();
    void missingLocalFileIsReported();

private:
    // Moves onto the last item of the tree with the keyboard, as a user would, and waits
    // for the copy's window to go away; `boxes`: the boxes shown meanwhile.
    void chooseCopyItem(TForm7& page, QList<MessageBoxRecorder::Entry>* boxes);

    std::unique_ptr<TempProgramFolder> m_folder;
    std::unique_ptr<Database> m_team;
    AccountState m_account;
};

// m_team is made only when TestingTeamEngine() is true and stays null otherwise, so only
// team-engine tests may dereference it.
void tst_CopyToTeamPage::init()
{
    m_folder = std::make_unique<TempProgramFolder>();
    InstallConfig config = InstallConfig::defaults();
    config.databasePassword = kPassword;
    InstallConfig::setCurrent(config);
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    if (TestingTeamEngine())
        m_team = FreshTeamDatabase();
}

void tst_CopyToTeamPage::cleanup()
{
    m_team.reset();
    m_folder.reset();
    InstallConfig::setCurrent(InstallConfig::defaults());
}

void tst_CopyToTeamPage::chooseCopyItem(TForm7& page, QList<MessageBoxRecorder::Entry>* boxes)
{
    // The recorder lives only for this call, so `boxes` holds just the boxes of this one copy. The
    // second call in copiesOnceWithProgressAndSummary starts from an empty record.
    MessageBoxRecorder recorder;
    auto* tree = page.findChild<QTreeWidget*>(u"tv1"_s);
    tree->setFocus();
    // End moves from this known starting item to the last one. Choosing that item is what opens
    // the copy's window, which is found straight after.
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_End);
    QCOMPARE(tree->currentItem()->text(0), kCaption);
    // QPointer turns null when the window is deleted, so the wait below sees it go rather than
    // only hide.
    QPointer<CopyToTeamWindow> window = page.findChild<CopyToTeamWindow*>();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->findChild<QProgressBar*>(u"progress"_s)->accessibleName().isEmpty());
    // Escape does not leave a copy half-way; the window goes when the copy has ended.
    QTest::keyClick(window, Qt::Key_Escape);
    // Null here means the window has been deleted. Thirty seconds covers a copy into the team
    // database on a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 30'000);
    *boxes = recorder.entries();
}

// On a local file the page has no copy item: there is nothing to copy into.
void tst_CopyToTeamPage::localFileHasNoCopyItem()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    CreateDatabaseFile(m_folder->filePath(u"db.db"_s), kPassword);
    Database local(m_folder->filePath(u"db.db"_s), kPassword);
    TForm7 page(m_account, local);
    page.show();
    const QList<QTreeWidgetItem*> found =
        page.findChild<QTreeWidget*>(u"tv1"_s)->findItems(kCaption, Qt::MatchExactly | Qt::MatchRecursive);
    QVERIFY(found.isEmpty());
}

// Of the two local cards, one belongs to another uid, yet both are copied (count 2). The opt-out
// row for 'acct' is copied too.
void tst_CopyToTeamPage::copiesOnceWithProgressAndSummary()
{
    QUILLO_TEAM_ENGINE_ONLY();
    CreateDatabaseFile(m_folder->filePath(u"db.db"_s), kPassword);
    {
        Database local(m_folder->filePath(u"db.db"_s), kPassword);
        local.exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('13800000001', '张三', 'acct', 0), "
                   u"('13800000002', '李四', 'other', 0)"_s);
        local.exec(u"INSERT INTO optout (uid, mobno) VALUES ('acct', '13800000003')"_s);
    }
    TForm7 page(m_account, *m_team);
    page.show();
    page.runShowHandlingOnce();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QList<MessageBoxRecorder::Entry> boxes;
    chooseCopyItem(page, &boxes);
    // A QVERIFY or QCOMPARE inside chooseCopyItem returns only from the helper, so the test stops
    // here itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes.size(), 2); // the question, then the summary
    QCOMPARE(boxes.at(0).kind, MessageBoxes::Kind::Question);
    QCOMPARE(boxes.at(1).kind, MessageBoxes::Kind::Information);
    QCOMPARE(boxes.at(1).caption, kCaption);
    QVERIFY2(boxes.at(1).text.contains(u"名片：本机 2 条，新增 2 条，团队数据库中已有 0 条"_s),
             qPrintable(boxes.at(1).text));
    QCOMPARE(m_team->scalar(u"SELECT count(*) FROM telbook"_s).toLongLong(), 2);
    QCOMPARE(m_team->scalar(u"SELECT mobno FROM optout WHERE uid = 'acct'"_s).toString(), u"13800000003"_s);

    // Chosen again: nothing is added twice, and the summary says so.
    chooseCopyItem(page, &boxes);
    if (QTest::currentTestFailed())
        return;
    // The second run reports 0 new and 2 already there, and the count stays 2: the copy skips
    // cards the team database has.
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes.at(1).text.contains(u"名片：本机 2 条，新增 0 条，团队数据库中已有 2 条"_s),
             qPrintable(boxes.at(1).text));
    QCOMPARE(m_team->scalar(u"SELECT count(*) FROM telbook"_s).toLongLong(), 2);
}

// No db.db is made. There is still a question first, then a warning instead of the summary, and
// nothing reaches the team database.
void tst_CopyToTeamPage::missingLocalFileIsReported()
{
    QUILLO_TEAM_ENGINE_ONLY();
    TForm7 page(m_account, *m_team);
    page.show();
    page.runShowHandlingOnce();
    QList<MessageBoxRecorder::Entry> boxes;
    chooseCopyItem(page, &boxes);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).kind, MessageBoxes::Kind::Warning);
    QVERIFY2(boxes.at(1).text.startsWith(u"数据文件夹中没有本机数据库"_s), qPrintable(boxes.at(1).text));
    QCOMPARE(m_team->scalar(u"SELECT count(*) FROM telbook"_s).toLongLong(), 0);
}

QTEST_MAIN(tst_CopyToTeamPage)
#include "tst_copy_to_team_page.moc"
