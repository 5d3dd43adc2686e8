// Changing the password of the logged-in account against the stand-in gateway.
#include "app/password_change.h"
#include "common/account_state.h"
#include "common/install_config.h"

#include "gateway_sim.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// How a row makes the simulator misbehave for EditUserPwd: not at all, a forced result text, a
// SOAP fault, or a dropped connection.
enum class Fault { None, ForcedAnswer, SoapFault, Dropped };

// The log-in state the changes are checked against; it matches the account init creates in the
// simulator.
AccountState DemoAccount()
{
    AccountState account;
    account.uid = u"demo"_s;
    account.pwd = u"demo123"_s;
    return account;
}

} // namespace

// One simulator for the whole run; init restores the demo account with password demo123 and clears
// forced behaviour and recorded requests before each row.
class TestPasswordChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void outcomes_data();
    void outcomes();
    void secondChangeStillUsesOldPassword();

private:
    GatewaySim m_sim;
};

void TestPasswordChange::initTestCase()
{
    QVERIFY2(m_sim.listen(0), qPrintable(m_sim.errorString()));
    InstallConfig::setCurrent(m_sim.installConfig());
}

void TestPasswordChange::init()
{
    // Clearing requests matters, since outcomes counts the EditUserPwd requests of its own row
    // only.
    m_sim.clearForced();
    m_sim.clearRequests();
    m_sim.setAccount(u"demo"_s, u"demo123"_s, 1000);
}

void TestPasswordChange::outcomes_data()
{
    QTest::addColumn<QString>("oldTyped");
    QTest::addColumn<QString>("newTyped");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("forcedAnswer");
    QTest::addColumn<PasswordChangeOutcome::Kind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("passwordAfter"); // at the gateway

    // Expected text for each outcome kind: Refused rows send no request, OtherAnswer covers any
    // reply but success, TransportFailure a fault or a lost connection.
    const QString refused = u"密码更改不成功！原因是：老密码不正确 或 新密码为空。!"_s;
    const QString changed = u"密码更改成功,请重新登录 !"_s;
    const QString other = u"其它参数错误！"_s;
    const QString network = u"修改资料失败！网络故障,请检查网络连接!"_s;
    using K = PasswordChangeOutcome::Kind;

    QTest::newRow("changed") << u"demo123"_s << u"newpass1"_s << Fault::None << QString() << K::Changed << changed
                             << u"newpass1"_s;
    QTest::newRow("blanks around both are dropped")
        << u" demo123\t"_s << u"  newpass1 "_s << Fault::None << QString() << K::Changed << changed << u"newpass1"_s;
    QTest::newRow("wrong old password") << u"demo12"_s << u"newpass1"_s << Fault::None << QString() << K::Refused
                                        << refused << u"demo123"_s;
    QTest::newRow("old password in other letter case")
        << u"DEMO123"_s << u"newpass1"_s << Fault::None << QString() << K::Refused << refused << u"demo123"_s;
    QTest::newRow("new password of blanks")
        << u"demo123"_s << u"   "_s << Fault::None << QString() << K::Refused << refused << u"demo123"_s;
    QTest::newRow("gateway refuses") << u"demo123"_s << u"newpass1"_s << Fault::ForcedAnswer << u"-02"_s
                                     << K::OtherAnswer << other << u"demo123"_s;
    // The reply must be exactly 000; a leading blank makes it OtherAnswer, even though blanks
    // typed around the passwords are trimmed.
    QTest::newRow("answer with blanks is no success")
        << u"demo123"_s << u"newpass1"_s << Fault::ForcedAnswer << u" 000"_s << K::OtherAnswer << other << u"demo123"_s;
    QTest::newRow("gateway answers nothing")
        << u"demo123"_s << u"newpass1"_s << Fault::ForcedAnswer << QString() << K::OtherAnswer << other << u"demo123"_s;
    QTest::newRow("SOAP fault") << u"demo123"_s << u"newpass1"_s << Fault::SoapFault << QString() << K::TransportFailure
                                << network << u"demo123"_s;
    QTest::newRow("connection dropped") << u"demo123"_s << u"newpass1"_s << Fault::Dropped << QString()
                                        << K::TransportFailure << network << u"demo123"_s;
}

void TestPasswordChange::outcomes()
{
    QFETCH(QString, oldTyped);
    QFETCH(QString, newTyped);
    QFETCH(Fault, fault);
    QFETCH(QString, forcedAnswer);
    QFETCH(PasswordChangeOutcome::Kind, kind);
    QFETCH(QString, message);
    QFETCH(QString, passwordAfter);

    // Only the chosen fault is set; Fault::None leaves the simulator to check the password by its
    // own rules.
    if (fault == Fault::ForcedAnswer)
        m_sim.forceResult(u"EditUserPwd"_s, forcedAnswer);
    else if (fault == Fault::SoapFault)
        m_sim.forceFault(u"EditUserPwd"_s, u"Server was unable to process request."_s);
    else if (fault == Fault::Dropped)
        m_sim.forceDrop(u"EditUserPwd"_s);

    const AccountState account = DemoAccount();
    const PasswordChangeOutcome outcome = ChangePassword(account, oldTyped, newTyped);
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.message, message);
    // The gateway's password changes only in the rows that succeed.
    QVERIFY(m_sim.checkPassword(u"demo"_s, passwordAfter));
    // Refused rows send nothing; every other row sends exactly one request.
    QCOMPARE(m_sim.requests(u"EditUserPwd"_s).size(), kind == PasswordChangeOutcome::Kind::Refused ? 0 : 1);
}

// The account keeps its password until the next log-in, so a second change is checked
// against, and sent with, the password of the log-in.
void TestPasswordChange::secondChangeStillUsesOldPassword()
{
    const AccountState account = DemoAccount();
    QCOMPARE(ChangePassword(account, u"demo123"_s, u"first1"_s).kind, PasswordChangeOutcome::Kind::Changed);
    QCOMPARE(account.pwd, u"demo123"_s);

    // The first new password is refused without a request, since the old password is checked
    // against account.pwd.
    QCOMPARE(ChangePassword(account, u"first1"_s, u"second2"_s).kind, PasswordChangeOutcome::Kind::Refused);
    // Accepted locally, refused by the gateway, which already has the new password.
    QCOMPARE(ChangePassword(account, u"demo123"_s, u"second2"_s).kind, PasswordChangeOutcome::Kind::OtherAnswer);
    // Index 1 is the second request sent; the refused attempt sent none.
    const QByteArray body = m_sim.requests(u"EditUserPwd"_s).value(1).body;
    QVERIFY2(body.contains("<uc>demo</uc><pwd>demo123</pwd><newpwd>second2</newpwd>"), body.constData());
    // The gateway still holds the password from the first change.
    QVERIFY(m_sim.checkPassword(u"demo"_s, u"first1"_s));
}

// No windows are needed, so a non-GUI application object is enough.
QTEST_GUILESS_MAIN(TestPasswordChange)
#include "tst_password_change.moc"
