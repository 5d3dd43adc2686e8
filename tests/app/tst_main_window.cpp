// The main window TForm2: page switching, the exit action, the size toggle, and the
// application's general error report.

#include "addressbook/contacts_model.h"
#include "addressbook/contacts_page.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/quillo_application.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/error.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "send/recipient_list.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/find_child.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

using namespace Qt::StringLiterals;
using Page = TForm2::Page;
// Exercises the main window built by CreateShellWindows over a temporary program folder, with
// message boxes recorded and answered by a recorder; init replaces all three for each test. The
// tests cover the page buttons and their marker positions, the once-only first-show hook, the exit
// question that stores the message text first, the double-click size toggle and the
// application-wide error report. Registering TForm2::Page as a metatype here lets Page values
// travel in QtTest data columns. Tests that need database rows lay out the database file and then
// rebuild the shell, because the windows open it when they are created. main builds the program's
// own application object so that the error report can be exercised.
Q_DECLARE_METATYPE(TForm2::Page)

namespace {

// A page that counts how often its show handling ran.
class CountingPage : public PageWidget
{
public:
    using PageWidget::PageWidget;
    // Incremented only by handleFirstShow, so it shows how many times the page's first-show
    // handling ran.
    int shows = 0;

protected:
    void handleFirstShow() override { ++shows; }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramFolder> m_dir;
    // Records every box raised and hands back answers queued with queueAnswer.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<ShellWindows> m_shell;

    TForm2* mainWindow() const { return m_shell->main.get(); }
    QWidget* part(const QString& name) const { return ChildOf<QWidget>(mainWindow(), name); }
    // The screen's available area, with taskbars and docks left out, which is what the filled main
    // window matches.
    QRect workArea() const { return mainWindow()->screen()->availableGeometry(); }
    void showMain()
    {
        // Shows the main window the way a completed log-in does.
        mainWindow()->showAfterLogin();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<TempProgramFolder>();
        // Reset to defaults, so install settings from an earlier test do not leak into this one.
        InstallConfig::setCurrent(InstallConfig::defaults());
        m_boxes = std::make_unique<MessageBoxRecorder>();
        m_shell = CreateShellWindows();
        // Keeps the log-in window from starting an update check during the test.
        m_shell->login->setStartsUpdateCheck(false);
    }

    void cleanup()
    {
        m_shell.reset();
        m_boxes.reset();
        // Torn down in reverse order of creation, so the windows go before the recorder and folder
        // they use.
        m_dir.reset();
    }

    void parts()
    {
        QCOMPARE(mainWindow()->windowTitle(), u"主界面"_s);
        QVERIFY(mainWindow()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(mainWindow()->fillsWorkArea());
        QCOMPARE(mainWindow()->geometry(), workArea());
        const QStringList captions{u"发送短信"_s, u"名片夹"_s,   u"发送记录"_s, u"短语管理"_s,
                                   u"接收回复"_s, u"系统维护"_s, u"退出"_s};
        const QStringList names{u"Image30"_s, u"Image28"_s, u"Image27"_s, u"Image26"_s,
                                u"Image25"_s, u"Image24"_s, u"Image22"_s};
        // Names and captions pair up by index, so index 4 is the replies button.
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto* button = qobject_cast<QAbstractButton*>(part(names[i]));
            QVERIFY(button);
            QCOMPARE(button->text(), captions[i]);
            // Screen readers hear the full page name where the caption is shortened.
            QCOMPARE(button->accessibleName(), i == 4 ? u"接收回复短信"_s : captions[i]);
        }
        // The page area fills what the header and the frame leave.
        QCOMPARE(part(u"Panel1"_s)->geometry(),
                 QRect(9, 111, mainWindow()->width() - 16, mainWindow()->height() - 116));
    }

    void firstShowBringsTheSendPage()
    {
        showMain();
        QCOMPARE(mainWindow()->currentPage(), m_shell->sendPage);
        // 23 is the send button's marker position, the same as in pageButtons.
        QCOMPARE(mainWindow()->markerX(), 23);
        QVERIFY(m_shell->sendPage->isVisible());
    }

    // The send page's own shortcuts land where the header's buttons do.
    void sendPageShortcuts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Page>("page");
        QTest::newRow("从名片夹提取") << u"LbSpeedButton1"_s << Page::Contacts;
        QTest::newRow("插入短语") << u"btfdy"_s << Page::Phrases;
    }

    void sendPageShortcuts()
    {
        QFETCH(QString, button);
        QFETCH(Page, page);
        showMain();
        // Both shortcuts are children of the send page, not of the header.
        auto* shortcut = m_shell->sendPage->findChild<QAbstractButton*>(button);
        QVERIFY(shortcut);
        QTest::mouseClick(shortcut, Qt::LeftButton);
        QCOMPARE(mainWindow()->currentPage(), mainWindow()->page(page));
        QCOMPARE(mainWindow()->markerX(), TForm2::markerXOf(page));
    }

    // Re-send on the records page: the numbers join the send page's list and the send page shows.
    void resendFromSentRecords()
    {
        // A shell over a laid-out database with one failed batch of the account.
        m_shell.reset();
        // Laid out with the default database password before the shell is rebuilt, because the
        // windows open db.db when they are created.
        CreateDatabaseFile(m_dir->filePath(u"db.db"_s), InstallConfig::defaults().databasePassword);
        m_shell = CreateShellWindows();
        m_shell->login->setStartsUpdateCheck(false);
        // A batch for two numbers, tagged as failed, that belongs to the account set just below.
        m_shell->database->exec(
            u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES ('acct', '1,2', 2, 'x', '失败')"_s);
        m_shell->account.uid = u"acct"_s;
        showMain();
        mainWindow()->ShowPage(m_shell->sentRecordsPage, TForm2::markerXOf(Page::SentRecords));
        auto* tree = m_shell->sentRecordsPage->findChild<QTreeWidget*>(u"tv1"_s);
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        m_shell->sentRecordsPage->model()->setSelected(0, true);
        // A number already in the list, so the check can see that the new numbers are added after
        // it.
        m_shell->sendPage->recipients().SetText(u"9"_s);
        QTest::mouseClick(m_shell->sentRecordsPage->findChild<QAbstractButton*>(u"btsend"_s), Qt::LeftButton);
        // The stored "1,2" becomes one line per number, and this result ends with a line break,
        // unlike the contacts case.
        QCOMPARE(m_shell->sendPage->recipients().Text(), u"9\r\n1\r\n2\r\n"_s);
        QCOMPARE(mainWindow()->currentPage(), m_shell->sendPage);
        QCOMPARE(mainWindow()->markerX(), TForm2::markerXOf(Page::Send));
    }

    // "发短信" on the contacts page: the numbers become new last lines and the send page shows.
    void sendFromContacts()
    {
        m_shell.reset();
        CreateDatabaseFile(m_dir->filePath(u"db.db"_s), InstallConfig::defaults().databasePassword);
        m_shell = CreateShellWindows();
        m_shell->login->setStartsUpdateCheck(false);
        m_shell->database->exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('1', 'a', 'acct', 0), "
                                u"('2', 'b', 'acct', 0)"_s);
        m_shell->account.uid = u"acct"_s;
        showMain();
        // Showing the contacts page loads its rows for the account, which the row count of 2
        // confirms.
        mainWindow()->ShowPage(m_shell->contactsPage, TForm2::markerXOf(Page::Contacts));
        QCOMPARE(m_shell->contactsPage->model()->rowCount(), 2);
        m_shell->contactsPage->model()->setSelected(1, true);
        m_shell->contactsPage->model()->setSelected(0, true);
        m_shell->sendPage->recipients().SetText(u"9"_s);
        QTest::mouseClick(m_shell->contactsPage->findChild<QAbstractButton*>(u"btsend"_s), Qt::LeftButton);
        // Here the result has no trailing line break after the last number.
        QCOMPARE(m_shell->sendPage->recipients().Text(), u"9\r\n2\r\n1"_s);
        QCOMPARE(mainWindow()->currentPage(), m_shell->sendPage);
        QCOMPARE(mainWindow()->markerX(), TForm2::markerXOf(Page::Send));
    }

    void pageButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Page>("page");
        QTest::addColumn<int>("markerX");
        // Marker positions from left to right: 23, 90, 152, 214, 277 and 341.
        QTest::newRow("send") << u"Image30"_s << Page::Send << 23;
        QTest::newRow("contacts") << u"Image28"_s << Page::Contacts << 90;
        QTest::newRow("sent records") << u"Image27"_s << Page::SentRecords << 152;
        QTest::newRow("phrases") << u"Image26"_s << Page::Phrases << 214;
        QTest::newRow("replies") << u"Image25"_s << Page::Replies << 277;
        QTest::newRow("maintenance") << u"Image24"_s << Page::Maintenance << 341;
    }

    void pageButtons()
    {
        QFETCH(QString, button);
        QFETCH(Page, page);
        QFETCH(int, markerX);
        showMain();
        // The send page is already current after the first show, so the test moves to contacts
        // first and the click really switches pages.
        if (page == Page::Send)
            QTest::mouseClick(part(u"Image28"_s), Qt::LeftButton);
        QTest::mouseClick(part(button), Qt::LeftButton);

        PageWidget* shown = mainWindow()->page(page);
        QVERIFY(shown);
        QCOMPARE(mainWindow()->currentPage(), shown);
        QCOMPARE(mainWindow()->markerX(), markerX);
        QCOMPARE(part(u"Image1"_s)->x(), markerX);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->parentWidget(), mainWindow()->pageArea());
        QCOMPARE(shown->geometry(), mainWindow()->pageArea()->rect());
        // Still filling the area after the window changed size.
        mainWindow()->resize(900, 640);
        QCOMPARE(shown->geometry(), mainWindow()->pageArea()->rect());
    }

    void showHandlingRunsOnce()
    {
        auto* first = new CountingPage(u"甲"_s);
        auto* second = new CountingPage(u"乙"_s);
        // Installed before the window is shown; neither page's show handling has run yet.
        mainWindow()->setPage(Page::Phrases, first);
        mainWindow()->setPage(Page::Replies, second);
        showMain();
        QCOMPARE(first->shows, 0);
        for (int round = 0; round < 3; ++round) {
            mainWindow()->ShowPage(first, 214);
            QCOMPARE(mainWindow()->currentPage(), first);
            mainWindow()->ShowPage(second, 277);
            QCOMPARE(mainWindow()->currentPage(), second);
        }
        // Three rounds of showing each page still ran each page's handling only once.
        QCOMPARE(first->shows, 1);
        QCOMPARE(second->shows, 1);
        QVERIFY(first->hasBeenShown());
    }

    void requestExit_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<MessageBoxes::Answer>("answer");
        QTest::newRow("exit button, Cancel") << u"Image22"_s << MessageBoxes::Answer::Cancel;
        QTest::newRow("close spot, Cancel") << u"Image7"_s << MessageBoxes::Answer::Cancel;
        QTest::newRow("exit button, OK") << u"Image22"_s << MessageBoxes::Answer::Ok;
        QTest::newRow("close spot, OK") << u"Image7"_s << MessageBoxes::Answer::Ok;
    }

    void requestExit()
    {
        QFETCH(QString, button);
        QFETCH(MessageBoxes::Answer, answer);
        showMain();
        QTest::mouseClick(part(u"Image25"_s), Qt::LeftButton);
        // The replies page lists at its first showing and reports that this folder has no database.
        m_boxes->clear();
        // Leading blanks and a trailing tab are stored trimmed.
        m_shell->sendPage->setMessageText(u"  明天上午九点开会 \t"_s);
        QSignalSpy mainClosed(mainWindow(), &TForm2::closed);
        QSignalSpy programEnds(m_shell->login.get(), &TForm1::closed);

        // Queued before the click, because the question is asked during it.
        m_boxes->queueAnswer(answer);
        QTest::mouseClick(part(button), Qt::LeftButton);

        // The text is stored before the question, whatever the answer.
        QCOMPARE(ReadSetting(u"config"_s, u"lasttxt"_s), u"明天上午九点开会"_s);
        // The marker moves to the exit spot whichever way the answer goes.
        QCOMPARE(mainWindow()->markerX(), TForm2::kExitMarkerX);
        QCOMPARE(m_boxes->entries().size(), 1);
        const MessageBoxRecorder::Entry question = m_boxes->entries().constFirst();
        QCOMPARE(question.kind, MessageBoxes::Kind::Question);
        QCOMPARE(question.text, u"真的要退出吗？"_s);
        QCOMPARE(question.caption, u"确认"_s);
        QCOMPARE(question.buttons, MessageBoxes::Buttons::OkCancel);

        const bool leaving = answer == MessageBoxes::Answer::Ok;
        // OK closes the main window and ends the program; Cancel leaves both as they were.
        QCOMPARE(mainClosed.size(), leaving ? 1 : 0);
        QCOMPARE(programEnds.size(), leaving ? 1 : 0);
        QCOMPARE(mainWindow()->isVisible(), !leaving);
    }

    void requestExitWithUnwritableSettings()
    {
        // A folder named like the settings file makes the settings unwritable.
        QVERIFY(QDir(m_dir->path()).mkdir(u"pelta.ini"_s));
        showMain();
        QSignalSpy mainClosed(mainWindow(), &TForm2::closed);
        QTest::mouseClick(part(u"Image22"_s), Qt::LeftButton);

        // The single box is the error, so storing failed before any question was asked and the
        // exit stops there.
        QCOMPARE(m_boxes->entries().size(), 1);
        const MessageBoxRecorder::Entry error = m_boxes->entries().constFirst();
        QCOMPARE(error.kind, MessageBoxes::Kind::Error);
        QVERIFY2(error.text.contains(QDir::toNativeSeparators(SettingsFilePath())), qPrintable(error.text));
        QCOMPARE(mainClosed.size(), 0);
        QVERIFY(mainWindow()->isVisible());
    }

    // Closed by other means (the desktop's close): the program ends, nothing asked or stored.
    void closingEndsTheProgram()
    {
        showMain();
        QSignalSpy programEnds(m_shell->login.get(), &TForm1::closed);
        mainWindow()->close();
        QCOMPARE(programEnds.size(), 1);
        QVERIFY(m_boxes->entries().isEmpty());
        // This path stores no text, so no settings file appears.
        QVERIFY(!QFile::exists(SettingsFilePath()));
    }

    void sizeToggle_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("title") << u"softname"_s;
        QTest::newRow("left header") << u"Image4"_s;
        QTest::newRow("joint") << u"Image11"_s;
        QTest::newRow("right header") << u"Image3"_s;
    }

    void sizeToggle()
    {
        QFETCH(QString, where);
        showMain();
        // A double-click at (5, 5) inside the part; the first one gives an 800×600 window centred
        // on the whole screen, and the second fills the work area again.
        QTest::mouseDClick(part(where), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!mainWindow()->fillsWorkArea());
        QCOMPARE(mainWindow()->size(), QSize(800, 600));
        QCOMPARE(mainWindow()->geometry().center(), mainWindow()->screen()->geometry().center());
        QTest::mouseDClick(part(where), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(mainWindow()->fillsWorkArea());
        QCOMPARE(mainWindow()->geometry(), workArea());
    }

    void cornerHandleLeavesTheWorkArea()
    {
        showMain();
        // Just pressing the corner handle is enough to leave the filled state.
        QTest::mousePress(part(u"Image13"_s), Qt::LeftButton);
        QVERIFY(!mainWindow()->fillsWorkArea());
        // Releases the press that the handle still holds.
        QTest::mouseRelease(part(u"Image13"_s), Qt::LeftButton);
    }

    // The minimize spot toggles the program like a click on the tray icon.
    void minimizeSpot()
    {
        // A guest log-in reaches the main window without any gateway call, which this test does
        // not have.
        QTest::mouseClick(m_shell->login->findChild<QWidget*>(u"CheckBox2"_s), Qt::LeftButton);
        m_shell->login->show();
        QTest::mouseClick(m_shell->login->findChild<QWidget*>(u"LbSpeedButton2"_s), Qt::LeftButton);
        QVERIFY(mainWindow()->isVisible());
        QTest::mouseClick(part(u"Image9"_s), Qt::LeftButton);
        // Either state is accepted as the window gone from view.
        QVERIFY(mainWindow()->isMinimized() || mainWindow()->isHidden());
        QTest::mouseClick(part(u"Image9"_s), Qt::LeftButton);
        QVERIFY(!mainWindow()->isMinimized() && mainWindow()->isVisible());
        // Restoring the main window does not bring back the log-in window.
        QVERIFY(m_shell->login->isHidden());
    }

    // A failure no action handles reaches the general error report; the program goes on.
    void generalErrorReport_data()
    {
        QTest::addColumn<bool>("quilloError");
        QTest::newRow("QuilloError") << true;
        QTest::newRow("std::exception") << false;
    }

    void generalErrorReport()
    {
        QFETCH(bool, quilloError);
        bool afterwards = false;
        // Each throw leaves a queued timer call and goes to the application object from main,
        // which reports it as one error box.
        QTimer::singleShot(0, this, [quilloError] {
            if (quilloError)
                throw QuilloError(u"数据库文件已损坏"_s);
            throw std::runtime_error("disk full");
        });
        // The later timer shows that the event loop kept running after the failure.
        QTimer::singleShot(1, this, [&afterwards] { afterwards = true; });
        QTRY_VERIFY(afterwards);
        QCOMPARE(m_boxes->entries().size(), 1);
        QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Error);
        // The box shows the error's own message, for either type.
        QCOMPARE(m_boxes->entries().constFirst().text, quilloError ? u"数据库文件已损坏"_s : u"disk full"_s);
    }
};

int main(int argc, char* argv[])
{
    // The program's application object, so its failure handling is the one the tests see.
    QuilloApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
