// The registration window as a user drives it, against the stand-in gateway.

#include "app/registration_window.h"
#include "common/install_config.h"
#include "common/message_box.h"

#include "gateway_sim.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Seven values in the order RegistrationFields declares them. The password and its repeat match,
// so a test can make one field fail by changing only that field. The account can be overridden
// because the gateway's answer depends on it.
RegistrationFields ValidFields(const QString& account = u"newuser"_s)
{
    return {account, u"secret1"_s, u"secret1"_s, u"蓝海贸易"_s, u"王经理"_s, u"13800138000"_s, u"PELTA"_s};
}

} // namespace

class TestRegistrationWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void windowRefusalFocusesField();
    void windowMobileTakesDigitsOnly();
    void fieldLimitsCountGbkBytes();
    void windowSuccessAcceptsWithNewAccount();
    void windowAnswerTakenKeepsWindowOpen();
    void windowTransportFailureShowsGeneralError();

private:
    // Fills the six line edits through setText, which does not go through key filtering. The agent
    // code in the fields is not filled here; tests set it with setAgentCode.
    void fillWindow(TForm11& window, const RegistrationFields& fields);

    GatewaySim m_sim;
};

void TestRegistrationWindow::initTestCase()
{
    QVERIFY2(m_sim.listen(0), qPrintable(m_sim.errorString()));
    InstallConfig::setCurrent(m_sim.installConfig());
}

void TestRegistrationWindow::init()
{
    m_sim.clearForced();
    m_sim.clearRequests();
}

void TestRegistrationWindow::fillWindow(TForm11& window, const RegistrationFields& fields)
{
    // Pairs each line edit's object name with the value it receives. The last field of
    // RegistrationFields has no edit and is left out.
    const std::pair<const char16_t*, QString> values[] = {
        {u"auid", fields.account},   {u"apwd", fields.password},         {u"arpwd", fields.repeatedPassword},
        {u"coname", fields.company}, {u"linkman", fields.contactPerson}, {u"mob", fields.mobile}};
    for (const auto& [name, value] : values) {
        auto* edit = window.findChild<QLineEdit*>(QString::fromUtf16(name));
        // QVERIFY returns from this helper only. The test is already marked failed, and the
        // calling test goes on with whatever fields were filled before the missing one.
        QVERIFY(edit);
        // Typed keys carry only Latin-1; Chinese values are put in as an input method would.
        edit->setText(value);
    }
}

// A repeated password that differs from the first one is caught in the window. The user sees one
// plain box, focus moves to arpwd, the window stays up, and no RegineUser call reaches the
// gateway.
void TestRegistrationWindow::windowRefusalFocusesField()
{
    MessageBoxRecorder boxes;
    TForm11 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    RegistrationFields fields = ValidFields();
    fields.repeatedPassword = u"other1"_s;
    fillWindow(window, fields);

    QTest::mouseClick(window.findChild<QPushButton*>(u"LbSpeedButton1"_s), Qt::LeftButton);
    QCOMPARE(boxes.entries().size(), 1);
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Plain);
    QCOMPARE(boxes.entries().first().text, u"两次密码输入不一致，请重新输入！"_s);
    QCOMPARE(QApplication::focusWidget(), window.findChild<QLineEdit*>(u"arpwd"_s));
    QVERIFY(window.isVisible());
    // The mismatch is refused before any gateway call is made, so m_sim records nothing.
    QVERIFY(m_sim.requests(u"RegineUser"_s).isEmpty());
}

void TestRegistrationWindow::windowMobileTakesDigitsOnly()
{
    TForm11 window;
    auto* mob = window.findChild<QLineEdit*>(u"mob"_s);
    // The letters, dash and space between the digits are all dropped. Only the 11 digits
    // "13800138000" remain.
    QTest::keyClicks(mob, u"138a-0 013b8000"_s);
    QCOMPARE(mob->text(), u"13800138000"_s);
    // Backspace removes the last digit, leaving 10 digits.
    QTest::keyClick(mob, Qt::Key_Backspace);
    QCOMPARE(mob->text(), u"1380013800"_s);
}

// The gateway counts field sizes in GBK bytes: a Chinese character takes two.
void TestRegistrationWindow::fieldLimitsCountGbkBytes()
{
    TForm11 window;
    const std::pair<const char16_t*, int> limits[] = {
        {u"auid", 20}, {u"apwd", 20}, {u"arpwd", 20}, {u"coname", 100}, {u"linkman", 50}};
    for (const auto& [name, bytes] : limits) {
        auto* edit = window.findChild<QLineEdit*>(QString::fromUtf16(name));
        QVERIFY(edit);
        edit->setFocus();
        // Typed one by one as an input method commits them.
        for (int i = 0; i < bytes; ++i) {
            QInputMethodEvent commit;
            commit.setCommitString(u"中"_s);
            QApplication::sendEvent(edit, &commit);
        }
        // Each committed character costs two bytes. For auid, 20 commits of one Chinese character
        // keep only 10 characters (20 bytes).
        QCOMPARE(edit->text(), QString(bytes / 2, u'中'));
        edit->clear();
        // Latin letters cost one byte each. For auid, 25 key presses are typed and the edit keeps
        // 20 letters.
        QTest::keyClicks(edit, QString(bytes + 5, u'a'));
        QCOMPARE(edit->text(), QString(bytes, u'a'));
    }
}

// Covers a successful registration: the dialog is accepted, it hides, one plain box appears, and
// the account is kept with its surrounding spaces removed.
void TestRegistrationWindow::windowSuccessAcceptsWithNewAccount()
{
    MessageBoxRecorder boxes;
    TForm11 window;
    // The agent code is carried into the registration request, and m_sim's account record is
    // checked for it at the end.
    window.setAgentCode(u"VOPEK"_s);
    window.show();
    fillWindow(window, ValidFields(u" 新用户 "_s));

    QTest::mouseClick(window.findChild<QPushButton*>(u"LbSpeedButton1"_s), Qt::LeftButton);
    // The gateway reply arrives asynchronously, so the result is polled until the dialog is
    // accepted.
    QTRY_COMPARE(window.result(), int(QDialog::Accepted));
    QVERIFY(!window.isVisible());
    QCOMPARE(boxes.texts(), QStringList{u"恭喜！注册成功！"_s});
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Plain);
    // The account was typed as " 新用户 ". account() returns it trimmed, and m_sim stores it under
    // the trimmed name.
    QCOMPARE(window.account(), u"新用户"_s);
    QCOMPARE(window.password(), u"secret1"_s);
    // value_or supplies an empty SimAccountInfo when no account was created. The comparison then
    // fails on an empty agent code instead of throwing.
    QCOMPARE(m_sim.account(u"新用户"_s).value_or(SimAccountInfo{}).agentCode, u"VOPEK"_s);
}

void TestRegistrationWindow::windowAnswerTakenKeepsWindowOpen()
{
    MessageBoxRecorder boxes;
    TForm11 window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // m_sim answers that "demo" is taken. The window reports this in an information box captioned
    // for log-in, and puts focus back on auid for a new name.
    fillWindow(window, ValidFields(u"demo"_s));
    auto* registerButton = window.findChild<QPushButton*>(u"LbSpeedButton1"_s);

    QTest::mouseClick(registerButton, Qt::LeftButton);
    QTRY_COMPARE(boxes.entries().size(), 1);
    const MessageBoxRecorder::Entry box = boxes.entries().first();
    QCOMPARE(box.kind, MessageBoxes::Kind::Information);
    QCOMPARE(box.caption, u"登录提示"_s);
    QCOMPARE(box.text, u"账号已被注册，请换个账号试试！"_s);
    QVERIFY(window.isVisible());
    QVERIFY(registerButton->isEnabled());
    QCOMPARE(QApplication::focusWidget(), window.findChild<QLineEdit*>(u"auid"_s));
    // The dialog was never accepted, so its result remains Rejected while it stays open.
    QCOMPARE(window.result(), int(QDialog::Rejected));
}

void TestRegistrationWindow::windowTransportFailureShowsGeneralError()
{
    MessageBoxRecorder boxes;
    // Makes every RegineUser call fail with this server message. The error box is expected to
    // quote that message.
    m_sim.forceFault(u"RegineUser"_s, u"Server was unable to process request."_s);
    TForm11 window;
    window.show();
    fillWindow(window, ValidFields());
    auto* registerButton = window.findChild<QPushButton*>(u"LbSpeedButton1"_s);

    QTest::mouseClick(registerButton, Qt::LeftButton);
    QTRY_COMPARE(boxes.entries().size(), 1);
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Error);
    QVERIFY2(boxes.entries().first().text.contains(u"Server was unable to process request."_s),
             qPrintable(boxes.entries().first().text));
    QVERIFY(window.isVisible());
    QVERIFY(registerButton->isEnabled());
    // After a transport failure the typed values stay in place, so the user can press the button
    // again without retyping.
    QCOMPARE(window.findChild<QLineEdit*>(u"auid"_s)->text(), u"newuser"_s);
    QCOMPARE(window.findChild<QLineEdit*>(u"linkman"_s)->text(), u"王经理"_s);
}

QTEST_MAIN(TestRegistrationWindow)
#include "tst_registration_window.moc"
