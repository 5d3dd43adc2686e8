// The log-in window TForm1 driven like a user, against the stand-in gateway.

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/secret_box.h"
#include "app/settings.h"
#include "app/shell_harness.h"
#include "app/startup.h"
#include "app/tray_icon.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "send/send_page.h"
#include "support/find_child.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// Drives the log-in window through its widgets the way a user would, with a harness that supplies
// a temporary program folder, a message-box recorder and a local simulated gateway. Each test slot
// gets a fresh harness in init, and start() then builds fresh shell windows. Every accessor such
// as login(), uid() or child() goes through m_shell, so start() must run before any of them.
// Settings are written before start() because the windows read them as they are created and shown.
// Log-in attempts finish asynchronously, so tests wait on loginAttemptFinished before checking
// boxes, fields or windows, and key clicks that depend on focus first call activate() so the
// window is really active.
void activate(QWidget* window)
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}
} // namespace

class TestLoginWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellHarness> m_harness;
    // Null until start() runs; cleanup resets it before the harness.
    std::unique_ptr<ShellWindows> m_shell;

    TForm1* login() const { return m_shell->login.get(); }
    TForm2* mainWindow() const { return m_shell->main.get(); }
    // Looks a child of the log-in window up by object name through ChildOf, e.g. "uid" or
    // "LbSpeedButton2".
    template <typename T> T* child(const QString& name) const { return ChildOf<T>(login(), name); }
    QLineEdit* uid() const { return child<QLineEdit>(u"uid"_s); }
    QLineEdit* pwd() const { return child<QLineEdit>(u"pwd"_s); }

    // The text is converted with ToGbk before writing, so the file holds GBK bytes. A failed
    // QVERIFY here returns only from this helper, and the calling slot carries on after the
    // failure is recorded.
    void writeIni(const QString& text) const { QVERIFY(m_harness->dir.write(u"pelta.ini"_s, ToGbk(text))); }
    // The windows as the program creates them, the log-in window shown.
    void start(MainWindowBuilt when = MainWindowBuilt::WithTheLogIn)
    {
        // With AtFirstLogIn no main window exists yet, so mainWindow() returns null until a log-in
        // succeeds.
        m_shell = CreateShellWindows(when);
        // Turned off before show(), so showing the window starts no update check during the tests.
        login()->setStartsUpdateCheck(false);
        login()->show();
        // Waiting for exposure lets the geometry, mask and visibility checks see the laid-out
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(login()));
    }

private slots:
    // QtTest mode redirects standard writable locations to test folders, so remembered secrets
    // stay out of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_harness = std::make_unique<ShellHarness>();
        // Tests talk to the harness gateway, so nothing can run if it failed to start listening.
        QVERIFY(m_harness->listening());
        // Each test starts with no secret key left over from an earlier test, so
        // remembered-password reads depend only on what the test writes.
        QFile::remove(SecretKeyFilePath());
    }

    void cleanup()
    {
        // The windows go first, while the folder and gateway they use still exist.
        m_shell.reset();
        m_harness.reset();
    }

    void controls()
    {
        start();
        QCOMPARE(login()->windowTitle(), u"Quillo"_s);
        // 360 by 225 is also the picture size that backgroundShapesTheWindow draws at scale 1.
        QCOMPARE(login()->size(), QSize(360, 225));
        QVERIFY(login()->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(uid()->maxLength(), 20);
        QCOMPARE(pwd()->maxLength(), 20);
        QCOMPARE(pwd()->echoMode(), QLineEdit::Password);
        QCOMPARE(uid()->accessibleName(), u"账号"_s);
        QCOMPARE(pwd()->accessibleName(), u"密码"_s);
        const QString label1 = child<QLabel>(u"Label1"_s)->text();
        const QString label2 = child<QLabel>(u"Label2"_s)->text();
        // Each caption is followed by " *", marking the field as required.
        QVERIFY(label1.startsWith(u"账号："_s) && label1.endsWith(u" *"_s));
        QVERIFY(label2.startsWith(u"密码："_s) && label2.endsWith(u" *"_s));
        QCOMPARE(child<QCheckBox>(u"CheckBox1"_s)->text(), u"记住密码"_s);
        QCOMPARE(child<QCheckBox>(u"CheckBox2"_s)->text(), u"来宾登录"_s);
        QCOMPARE(child<QPushButton>(u"LbSpeedButton2"_s)->text(), u" 登 录"_s);
        QCOMPARE(child<QPushButton>(u"LbSpeedButton1"_s)->text(), u" 注册账号"_s);

        // Enter in the account field only moves on to the password.
        activate(login());
        uid()->setFocus();
        uid()->setText(u"demo"_s);
        QTest::keyClick(uid(), Qt::Key_Return);
        // The focus move may arrive through the event loop, so the check retries.
        QTRY_VERIFY(pwd()->hasFocus());
        // Enter in the account field must not begin a log-in.
        QVERIFY(!login()->isLoggingIn());
    }

    // What the window takes from the settings file when it is shown.
    void settingsRead_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("agentCode");
        QTest::addColumn<bool>("registerShown");

        // Without a settings file the defaults apply: the default title, agent code PELTA and a
        // visible registration button.
        QTest::newRow("no file") << QString() << DefaultTitleText() << u"PELTA"_s << true;
        // Blanks and quotes around the reg value still count as yes and hide the button, while
        // "YES" in capitals and "no" leave it shown; cop sets the title and agentcode the agent
        // code.
        QTest::newRow("reg yes with blanks")
            << u"[config]\r\ncop=某某科技 短信平台\r\nagentcode=VOPEK\r\nreg=\" yes \"\r\n"_s << u"某某科技 短信平台"_s
            << u"VOPEK"_s << false;
        QTest::newRow("reg YES") << u"[config]\r\nreg=YES\r\n"_s << DefaultTitleText() << u"PELTA"_s << true;
        QTest::newRow("reg no") << u"[config]\r\nreg=no\r\n"_s << DefaultTitleText() << u"PELTA"_s << true;
    }

    void settingsRead()
    {
        QFETCH(QString, ini);
        QFETCH(QString, title);
        QFETCH(QString, agentCode);
        QFETCH(bool, registerShown);
        // An empty row writes no file at all, which covers the missing-file case.
        if (!ini.isEmpty())
            writeIni(ini);
        start();

        QCOMPARE(mainWindow()->titleText(), title);
        // The same title also becomes the tray icon's tooltip.
        QCOMPARE(login()->trayIcon()->toolTip(), title);
        QCOMPARE(login()->agentCode(), agentCode);
        auto* registerButton = child<QPushButton>(u"LbSpeedButton1"_s);
        auto* loginButton = child<QPushButton>(u"LbSpeedButton2"_s);
        QCOMPARE(registerButton->isVisible(), registerShown);
        // Without the registration button the log-in button is 50 wider and 10 further right.
        QCOMPARE(loginButton->geometry(), registerShown ? QRect(118, 172, 80, 30) : QRect(128, 172, 130, 30));
        // Without a [login] section the account stays empty and "remember" stays unchecked.
        QVERIFY(uid()->text().isEmpty());
        QVERIFY(!child<QCheckBox>(u"CheckBox1"_s)->isChecked());
    }

    void rememberedAccountFillsTheFields_data()
    {
        QTest::addColumn<bool>("protectedForm");
        QTest::newRow("protected") << true;
        QTest::newRow("plain, as older files hold it") << false;
    }

    void rememberedAccountFillsTheFields()
    {
        QFETCH(bool, protectedForm);
        // writeIni replaces the whole file, so it runs before the password is stored; in the
        // reverse order the plain pwd entry would be wiped.
        writeIni(u"[login]\r\nuid=demo\r\n"_s);
        if (protectedForm)
            WriteRememberedPassword(u"demo123"_s);
        else
            WriteSetting(u"login"_s, u"pwd"_s, u"demo123"_s);
        // Both forms fill the fields and tick the remember box.
        start();
        QCOMPARE(uid()->text(), u"demo"_s);
        QCOMPARE(pwd()->text(), u"demo123"_s);
        QVERIFY(child<QCheckBox>(u"CheckBox1"_s)->isChecked());
    }

    // Both ways the program builds the main window: with the log-in window, or at the log-in.
    void successfulLogin_data()
    {
        QTest::addColumn<MainWindowBuilt>("when");
        QTest::newRow("built with the log-in window") << MainWindowBuilt::WithTheLogIn;
        QTest::newRow("built at the log-in") << MainWindowBuilt::AtFirstLogIn;
    }

    void successfulLogin()
    {
        QFETCH(MainWindowBuilt, when);
        // The lasttxt value holds a bare \r between its two parts; the send page shows them joined
        // by a comma, as the check on messageText below expects.
        writeIni(u"[config]\r\nlasttxt=周末促销\r全场八折\r\ncop=某某公司短信平台\r\n"_s);
        start(when);
        QCOMPARE(mainWindow() == nullptr, when == MainWindowBuilt::AtFirstLogIn);
        // The spy exists before the click, so the finished signal cannot be missed.
        QSignalSpy finished(login(), &TForm1::loginAttemptFinished);
        uid()->setText(u"demo"_s);
        pwd()->setText(u"demo123"_s);
        child<QCheckBox>(u"CheckBox1"_s)->setChecked(true);
        QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
        // The call runs off the window thread: the inputs wait for it.
        QVERIFY(!uid()->isEnabled());
        QVERIFY(!child<QPushButton>(u"LbSpeedButton2"_s)->isEnabled());
        // A busy cursor is overridden while the call runs and is removed once it ends.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QVERIFY(finished.wait());
        QVERIFY(!QGuiApplication::overrideCursor());

        // A successful log-in raises no message box.
        QVERIFY(m_harness->boxes.entries().isEmpty());
        QVERIFY(login()->isHidden());
        QVERIFY(mainWindow()->isVisible());
        QCOMPARE(mainWindow()->currentPage(), m_shell->sendPage);
        QCOMPARE(mainWindow()->titleText(), u"某某公司短信平台"_s);
        QCOMPARE(m_shell->sendPage->messageText(), u"周末促销,全场八折"_s);
        QCOMPARE(m_shell->account.uid, u"demo"_s);
        // Balance and maxChars come from the gateway's reply for this account.
        QCOMPARE(m_shell->account.balance, u"1000"_s);
        QCOMPARE(m_shell->account.maxChars, 62);
        // With the remember box ticked, the password is stored in protected form.
        QCOMPARE(ReadRememberedPassword(), u"demo123"_s);
    }

    // Enter twice while the call is under way: one request, one message, inputs back after.
    void enterLogsInOnce()
    {
        start();
        // The 300 ms delay keeps the call under way while the second Enter and the click arrive.
        m_harness->sim.forceDelay(u"GetUserInfo"_s, std::chrono::milliseconds(300));
        QSignalSpy finished(login(), &TForm1::loginAttemptFinished);
        uid()->setText(u"demo"_s);
        pwd()->setText(u"wrong"_s);
        activate(login());
        pwd()->setFocus();
        QTest::keyClick(pwd(), Qt::Key_Return);
        // Unlike Enter in the account field, Enter in the password field starts the log-in.
        QVERIFY(login()->isLoggingIn());
        QTest::keyClick(pwd(), Qt::Key_Return);
        QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
        QVERIFY(finished.wait());
        // No second attempt waits to start.
        QCoreApplication::processEvents();
        QVERIFY(!login()->isLoggingIn());

        // One finished signal, one gateway request and one box prove that the repeated inputs were
        // ignored.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(m_harness->sim.requests(u"GetUserInfo"_s).size(), 1);
        QCOMPARE(m_harness->boxes.entries().size(), 1);
        const MessageBoxRecorder::Entry box = m_harness->boxes.entries().constFirst();
        QCOMPARE(box.kind, MessageBoxes::Kind::Information);
        QCOMPARE(box.caption, u"登录提示"_s);
        QCOMPARE(box.text, u"账号或密码错误！"_s);
        QVERIFY(login()->isVisible());
        QVERIFY(uid()->isEnabled() && pwd()->isEnabled());
        QVERIFY(!mainWindow()->isVisible());
        // The focus comes back to the password, not to the close spot, where a Space would end the program.
        QTRY_VERIFY(pwd()->hasFocus());
    }

    void gatewayDownKeepsTheWindowUsable()
    {
        start();
        // The gateway drops this call, so the attempt fails at the network level rather than with
        // a refusal.
        m_harness->sim.forceDrop(u"GetUserInfo"_s);
        QSignalSpy finished(login(), &TForm1::loginAttemptFinished);
        uid()->setText(u"demo"_s);
        pwd()->setText(u"demo123"_s);
        QTest::keyClick(pwd(), Qt::Key_Return);
        QVERIFY(finished.wait());
        QCOMPARE(m_harness->boxes.texts(), QStringList{u"请检查您的电脑是否正常连上Internet,\r\n  请稍侯重试!"_s});
        QVERIFY(login()->isVisible());
        QVERIFY(uid()->isEnabled());
        // A failed attempt writes no settings file.
        QVERIFY(!QFile::exists(m_harness->dir.filePath(u"pelta.ini"_s)));
    }

    void guestLogin()
    {
        start(MainWindowBuilt::AtFirstLogIn);
        auto* guest = child<QCheckBox>(u"CheckBox2"_s);
        // Ticking guest fills both fields with "guest" and disables them; unticking clears and
        // re-enables them, and the third click ticks it again for the log-in.
        QTest::mouseClick(guest, Qt::LeftButton);
        QCOMPARE(uid()->text(), u"guest"_s);
        QCOMPARE(pwd()->text(), u"guest"_s);
        QVERIFY(!uid()->isEnabled() && !pwd()->isEnabled());
        QTest::mouseClick(guest, Qt::LeftButton);
        QVERIFY(uid()->text().isEmpty() && pwd()->text().isEmpty());
        QVERIFY(uid()->isEnabled() && pwd()->isEnabled());
        QTest::mouseClick(guest, Qt::LeftButton);

        QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
        // The guest log-in shows the main window right after the click, with no wait for a signal.
        QVERIFY(mainWindow()->isVisible());
        QVERIFY(login()->isHidden());
        QCOMPARE(m_harness->boxes.entries().size(), 1);
        QCOMPARE(m_harness->boxes.entries().constFirst().caption, u"提示"_s);
        QCOMPARE(m_harness->boxes.entries().constFirst().text,
                 u"您使用的是来宾账号.此账号仅用于演示,大部分功能将不能使用！"_s);
        QVERIFY(m_shell->account.isGuest());
        QCOMPARE(m_shell->account.balance, u"0"_s);
        // No log-in call (the send page's news may be fetched meanwhile).
        QVERIFY(m_harness->sim.requests(u"GetUserInfo"_s).isEmpty());
        // The guest log-in stores nothing in the settings.
        QVERIFY(!QFile::exists(m_harness->dir.filePath(u"pelta.ini"_s)));
    }

    void closeEndsTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close spot") << u"Image2"_s;
        QTest::newRow("tray menu") << u"trayExit"_s;
    }

    void closeEndsTheProgram()
    {
        QFETCH(QString, how);
        start();
        QSignalSpy closed(login(), &TForm1::closed);
        // The close spot is a button, while the tray menu entry is an action found by its object
        // name.
        if (how == u"Image2"_s)
            QTest::mouseClick(child<QAbstractButton>(how), Qt::LeftButton);
        else
            login()->trayIcon()->menu()->findChild<QAction*>(how)->trigger();
        // The signal fires at once, and no confirmation box is raised.
        QCOMPARE(closed.size(), 1);
        QVERIFY(m_harness->boxes.entries().isEmpty());
    }

    // The registration window opens beside the log-in window with the agent code, and a
    // new account lands in the log-in fields.
    void registrationFillsTheFields()
    {
        writeIni(u"[config]\r\nagentcode=VOPEK\r\n"_s);
        start();
        login()->move(400, 300);
        QPoint placedAt;
        // Queued before the click: the dialog's modal loop runs this timer, so the dialog is
        // already the active modal widget here.
        QTimer::singleShot(0, this, [&placedAt] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Whatever goes wrong, the modal window does not outlive the test.
            QTimer::singleShot(10000, dialog, [dialog] { dialog->done(QDialog::Rejected); });
            // Taken before the fields are filled, as the dialog placed itself on opening.
            placedAt = dialog->pos();
            const std::pair<const char16_t*, const char16_t*> fields[] = {
                {u"auid", u"newshop"}, {u"apwd", u"pass123"},   {u"arpwd", u"pass123"},
                {u"coname", u"新店"},  {u"linkman", u"王经理"}, {u"mob", u"13912345678"}};
            for (const auto& [name, text] : fields)
                dialog->findChild<QLineEdit*>(QString::fromUtf16(name))->setText(QString::fromUtf16(text));
            // The dialog's own LbSpeedButton1 submits the registration.
            QTest::mouseClick(dialog->findChild<QPushButton*>(u"LbSpeedButton1"_s), Qt::LeftButton);
        });
        // This click returns only once the modal dialog has closed.
        QTest::mouseClick(child<QPushButton>(u"LbSpeedButton1"_s), Qt::LeftButton);

        // The dialog sits 250 to the right of and 100 above the log-in window; with the window at
        // (400, 300) that is (650, 200).
        QCOMPARE(placedAt, login()->pos() + QPoint(250, -100));
        QCOMPARE(m_harness->boxes.texts(), QStringList{u"恭喜！注册成功！"_s});
        QCOMPARE(m_harness->sim.requests(u"RegineUser"_s).size(), 1);
        // The agent code read from the settings goes out as the agent_code parameter.
        QCOMPARE(m_harness->sim.requests(u"RegineUser"_s).constFirst().parameter(u"agent_code"), u"VOPEK"_s);
        QCOMPARE(uid()->text(), u"newshop"_s);
        QCOMPARE(pwd()->text(), u"pass123"_s);
    }

    // The picture named by the settings shapes the window; without it our own artwork does.
    void backgroundShapesTheWindow_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("writeFile");
        QTest::addColumn<QPoint>("hiddenPoint");
        QTest::addColumn<int>("scale"); // the picture's size in window sizes
        QTest::newRow("default file name") << QString() << true << QPoint(100, 100) << 1;
        QTest::newRow("file named by setting") << u"pics/bg.png"_s << true << QPoint(100, 100) << 1;
        QTest::newRow("picture for 200 %") << u"bg2x.bmp"_s << true << QPoint(100, 100) << 2;
        QTest::newRow("missing file: built-in picture") << u"none.bmp"_s << false << QPoint(0, 0) << 1;
    }

    void backgroundShapesTheWindow()
    {
        QFETCH(QString, setting);
        QFETCH(bool, writeFile);
        QFETCH(QPoint, hiddenPoint);
        QFETCH(int, scale);
        // Without a setting, the window looks for loginbg.bmp.
        const QString file = setting.isEmpty() ? u"loginbg.bmp"_s : setting;
        if (!setting.isEmpty())
            writeIni(u"[ui]\r\nloginbg="_s + setting + u"\r\n"_s);
        if (writeFile) {
            // Taken relative to the working directory: left half see-through.
            QDir().mkpath(QFileInfo(file).path());
            // The picture is 360×225 times scale. The colour painted over its left half is the one
            // the mask leaves out, as hiddenPoint (100, 100) inside it shows. At scale 2 the
            // painted part is 360 pixels wide, yet (100, 100) is still hidden in the 360-wide
            // window.
            QImage image(360 * scale, 225 * scale, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).fillRect(0, 0, 180 * scale, 225 * scale, QColor(255, 0, 255));
            QVERIFY(image.save(file));
        }
        start();
        const QRegion mask = login()->mask();
        QVERIFY(!mask.isEmpty());
        QVERIFY(!mask.contains(hiddenPoint));
        // (300, 120) lies in the white right half and stays inside the window shape.
        QVERIFY(mask.contains(QPoint(300, 120)));
    }
};

QTEST_MAIN(TestLoginWindow)
#include "tst_login_window.moc"
