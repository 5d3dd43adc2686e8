/*
 * Tests that a TableChanges on a team database signals when another connection commits to the
 * contacts, phrases, replies or opt-out tables, and that the shell's pages list again after such
 * commits. For each team test, init opens two Database connections: m_window, whose TableChanges
 * and pages listen, and m_other, which makes the writes that should be heard. Each test skips
 * itself through QUILLO_TEAM_ENGINE_ONLY or QUILLO_LOCAL_ENGINE_ONLY, and init opens nothing
 * unless TestingTeamEngine() holds. TeamShell starts a whole logged-in shell on the team
 * configuration, so page tests can watch the phrases grid and its current row.
 */
#include "addressbook/contacts_model.h"
#include "addressbook/contacts_page.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "phrases/phrases_model.h"
#include "phrases/phrases_page.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/table_changes.h"
#include "support/find_child.h"
#include "support/store_engines.h"
#include "support/temp_program_folder.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

// Changes one desktop of a team commits reach the others' pages without a restart.
class tst_TeamChanges : public QObject
{
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at test-only locations, so whatever the shell saves there
    // stays out of the user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();
    void localFileHasNoListener();
    void othersWritesAreReported_data();
    void othersWritesAreReported();
    void listensAgainAfterConnectionLoss();
    void showingPageListsAgainKeepingItsRow_data();
    void showingPageListsAgainKeepingItsRow();
    void hiddenPageListsWhenShownAgain();

private:
    std::unique_ptr<Database> m_window; // the desktop whose pages listen
    std::unique_ptr<Database> m_other;  // another desktop of the team
};

void tst_TeamChanges::init()
{
    // On a local-engine run no team connection is opened, and m_window and m_other stay null.
    if (!TestingTeamEngine())
        return;
    m_window = FreshTeamDatabase();
    // A second Database on TeamTestConninfo(), so its commits come from a session other than
    // m_window's.
    m_other = std::make_unique<Database>(TeamConnection{TeamTestConninfo()});
}

void tst_TeamChanges::cleanup()
{
    m_other.reset();
    m_window.reset();
}

void tst_TeamChanges::localFileHasNoListener()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    TempProgramFolder dir;
    CreateDatabaseFile(dir.filePath(u"db.db"_s), u"pw"_s);
    Database db(dir.filePath(u"db.db"_s), u"pw"_s);
    // A local file database, opened with its password, gives a TableChanges that is not listening.
    TableChanges changes(db);
    QVERIFY(!changes.isListening());
}

void tst_TeamChanges::othersWritesAreReported_data()
{
    // Each row pairs an insert into one watched table with the signal it should cause; the signal
    // is kept as a SIGNAL() string so QSignalSpy can take it straight from the row.
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("contacts") << u"INSERT INTO telbook (mobno, uid, tid) VALUES ('13800000001', 'acct', 0)"_s
                              << QByteArray(SIGNAL(contactsChanged()));
    QTest::newRow("phrases") << u"INSERT INTO mbsms (msg, tid, uid) VALUES ('你好', 0, 'acct')"_s
                             << QByteArray(SIGNAL(phrasesChanged()));
    QTest::newRow("replies") << u"INSERT INTO backsms (uid, mobno, msg) VALUES ('acct', '13800000001', 'TD')"_s
                             << QByteArray(SIGNAL(repliesChanged()));
    QTest::newRow("opt-out") << u"INSERT INTO optout (uid, mobno) VALUES ('acct', '13800000001')"_s
                             << QByteArray(SIGNAL(optOutChanged()));
}

void tst_TeamChanges::othersWritesAreReported()
{
    QUILLO_TEAM_ENGINE_ONLY();
    QFETCH(QString, insert);
    QFETCH(QByteArray, signal);
    TableChanges changes(*m_window);
    QVERIFY(changes.isListening());
    QSignalSpy reported(&changes, signal.constData());
    // contactsChanged is spied on separately, so the last comparison can tell m_window's own
    // telbook insert from the other desktop's.
    QSignalSpy ownContacts(&changes, &TableChanges::contactsChanged);

    // This desktop's own write is not reported back; notices arrive in commit order, so
    // it would have come before the other desktop's.
    m_window->exec(u"INSERT INTO telbook (mobno, uid, tid) VALUES ('13900000000', 'acct', 0)"_s);
    m_other->exec(insert);
    QVERIFY(reported.wait(5000));
    // Exactly one: the other desktop's single insert, with nothing from m_window's own write.
    QCOMPARE(reported.size(), 1);
    // In the contacts row the other desktop's insert gives one contactsChanged, so a report of
    // m_window's own insert would make it 2. In every other row the other desktop writes no
    // contact, so any contactsChanged would come from the own insert, and 0 is expected.
    QCOMPARE(ownContacts.size(), signal.contains("contacts") ? 1 : 0);
}

void tst_TeamChanges::listensAgainAfterConnectionLoss()
{
    QUILLO_TEAM_ENGINE_ONLY();
    TableChanges changes(*m_window);
    // A 20 ms retry interval lets the reconnect happen well within the 5 s waits below.
    changes.setRetryInterval(20);
    QSignalSpy phrases(&changes, &TableChanges::phrasesChanged);
    QSignalSpy optOut(&changes, &TableChanges::optOutChanged);
    // The server ends the listening session (an administrator's restart, a network break).
    QCOMPARE(m_other->exec(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                           u"current_database() AND query LIKE 'LISTEN %'"_s),
             1);
    // Once connected again, every page lists: what changed meanwhile went unheard.
    QVERIFY(optOut.wait(5000));
    // No row was written, yet both optOutChanged and phrasesChanged fire after the reconnect;
    // QTRY_COMPARE lets phrasesChanged arrive after optOutChanged.
    QTRY_COMPARE(phrases.size(), 1);
    QVERIFY(changes.isListening());
    // A new insert must bring a second phrasesChanged, showing that the new session is listening
    // and not just that it signalled once on reconnecting.
    m_other->exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES ('再见', 0, 'acct')"_s);
    QTRY_COMPARE(phrases.size(), 2);
}

// The shell of one desktop in team mode, its phrases page showing.
struct TeamShell
{
    // A temporary program folder for the shell's files, kept for as long as the shell.
    TempProgramFolder dir;
    // Collects the message boxes the shell raises, so a test can check that none appeared.
    MessageBoxRecorder boxes;
    std::unique_ptr<ShellWindows> shell;

    TeamShell()
    {
        // The postgresql store on the team conninfo is made current before CreateShellWindows, so
        // the shell it builds uses the team database.
        InstallConfig config = InstallConfig::defaults();
        config.storeKind = u"postgresql"_s;
        config.teamConninfo = TeamTestConninfo();
        InstallConfig::setCurrent(config);
        shell = CreateShellWindows();
        // The login window's update check is turned off and the send page's news is put an hour
        // away, so neither adds network work during a test.
        shell->login->setStartsUpdateCheck(false);
        // uid 'acct' is the uid the tests insert rows under, so those rows belong to this
        // desktop's account.
        shell->account.uid = u"acct"_s;
        shell->sendPage->setNewsDelay(std::chrono::hours(1));
        shell->main->showAfterLogin();
    }
    void show(TForm2::Page page) { shell->main->ShowPage(shell->main->page(page), TForm2::markerXOf(page)); }
    TForm5* phrases() const { return shell->phrasesPage; }
    QTableView* grid() const { return ChildOf<QTableView>(phrases(), u"DBGrid1"_s); }
    // Reads through the model at the grid's current row, so it follows whatever row the grid kept
    // after a relist.
    QString currentText() const { return phrases()->model()->textAt(grid()->currentIndex().row()); }
    QStringList listed() const
    {
        QStringList texts;
        for (int row = 0; row < phrases()->model()->rowCount(); ++row)
            texts.append(phrases()->model()->textAt(row));
        return texts;
    }
};

void tst_TeamChanges::showingPageListsAgainKeepingItsRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("listedAfter");
    QTest::addColumn<QString>("currentAfter");
    // The newest phrase is listed first: a new one moves the current row down by one.
    QTest::newRow("added before it") << u"INSERT INTO mbsms (msg, tid, uid) VALUES ('丁', 0, 'acct')"_s
                                     << QStringList{u"丁"_s, u"丙"_s, u"乙"_s, u"甲"_s} << u"乙"_s;
    // The current row index stays 1 after its phrase is deleted: before, the list is the three
    // phrases with the middle one at row 1; after, only two remain, and row 1 holds the oldest.
    QTest::newRow("itself deleted") << u"DELETE FROM mbsms WHERE msg = '乙'"_s << QStringList{u"丙"_s, u"甲"_s}
                                    << u"甲"_s;
}

void tst_TeamChanges::showingPageListsAgainKeepingItsRow()
{
    QUILLO_TEAM_ENGINE_ONLY();
    QFETCH(QString, change);
    QFETCH(QStringList, listedAfter);
    QFETCH(QString, currentAfter);
    // Three phrases inserted in order from the other desktop; listed newest first, they come out
    // in reverse insert order.
    for (const QString& text : {u"甲"_s, u"乙"_s, u"丙"_s})
        m_other->exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES (?, 0, 'acct')"_s, {text});
    TeamShell desk;
    desk.show(TForm2::Page::Phrases);
    QCOMPARE(desk.listed(), (QStringList{u"丙"_s, u"乙"_s, u"甲"_s}));
    // Row 1, the middle phrase, is made current, so the change shows whether the relist keeps that
    // phrase or moves to a neighbour.
    desk.grid()->setCurrentIndex(desk.phrases()->model()->index(1, 0));

    m_other->exec(change);
    // No page switch happens here, so the new list must come from the other desktop's commit while
    // the phrases page is showing.
    QTRY_COMPARE(desk.listed(), listedAfter);
    QCOMPARE(desk.currentText(), currentAfter);
    QVERIFY(desk.boxes.entries().isEmpty());
}

void tst_TeamChanges::hiddenPageListsWhenShownAgain()
{
    QUILLO_TEAM_ENGINE_ONLY();
    m_other->exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES ('甲', 0, 'acct')"_s);
    TeamShell desk;
    desk.show(TForm2::Page::Phrases);
    // Showing contacts hides the phrases page, which then must not list on a phrases notice.
    desk.show(TForm2::Page::Contacts);
    QSignalSpy contactsListed(desk.shell->contactsPage->model(), &QAbstractItemModel::modelReset);
    m_other->exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES ('乙', 0, 'acct')"_s);
    // The phrases insert commits first and the telbook insert second; notices arrive in commit
    // order, so by the time contacts lists, the phrases notice has already been handled.
    m_other->exec(u"INSERT INTO telbook (mobno, uid, tid) VALUES ('13800000001', 'acct', 0)"_s);
    // The contacts page (showing) lists at the second notice; the phrases page waited.
    QVERIFY(contactsListed.wait(5000));
    // The hidden phrases page still holds only the phrase from before it was hidden.
    QCOMPARE(desk.listed(), QStringList{u"甲"_s});
    desk.show(TForm2::Page::Phrases);
    // Showing the page again lists it, bringing in the phrase added while it was hidden, newest
    // first.
    QCOMPARE(desk.listed(), (QStringList{u"乙"_s, u"甲"_s}));
}

QTEST_MAIN(tst_TeamChanges)
#include "tst_team_changes.moc"
