// Account registration without windows: the local checks and the gateway's answers
// against the stand-in gateway.
#include "app/registration.h"
#include "common/install_config.h"
#include "gateway/gateway_error.h"
#include "gateway/soap_client.h"

#include "gateway_sim.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Fields that pass every local check; the account name can be swapped to pick a fresh or a taken
// account.
RegistrationFields ValidFields(const QString& account = u"newuser"_s)
{
    return {account, u"secret1"_s, u"secret1"_s, u"蓝海贸易"_s, u"王经理"_s, u"13800138000"_s, u"PELTA"_s};
}

} // namespace

// One simulator for the run; init clears forced answers and recorded requests, so each row counts
// only its own RegineUser requests.
class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void localChecks_data();
    void localChecks();
    void gatewayAnswers_data();
    void gatewayAnswers();
    void registersWithTrimmedFieldsInOrder();
    void transportFailureReachesCaller();

private:
    GatewaySim m_sim;
};

void TestRegistration::initTestCase()
{
    QVERIFY2(m_sim.listen(0), qPrintable(m_sim.errorString()));
    InstallConfig::setCurrent(m_sim.installConfig());
}

void TestRegistration::init()
{
    m_sim.clearForced();
    m_sim.clearRequests();
}

void TestRegistration::localChecks_data()
{
    QTest::addColumn<RegistrationFields>("fields");
    QTest::addColumn<QString>("message"); // empty: every check passes
    QTest::addColumn<RegistrationField>("focus");

    // Each row names the message and focus of the first failing check, in the order: account and
    // password present, password length, repeat, contact person, mobile.
    const QString empty = u"账号和密码不能为空！"_s;
    const QString shortPassword = u"密码建议6-12位，请重新输入！"_s;
    const QString differ = u"两次密码输入不一致，请重新输入！"_s;
    const QString noContact = u"联系人不能为空！"_s;
    const QString badMobile = u"手机为空或格式不对！"_s;
    using F = RegistrationField;

    RegistrationFields f = ValidFields();
    QTest::newRow("all valid") << f << QString() << F::None;
    f.company.clear();
    QTest::newRow("company may stay empty") << f << QString() << F::None;

    // With everything empty, the account check fails first.
    QTest::newRow("everything empty: first check wins") << RegistrationFields{} << empty << F::Account;
    f = ValidFields(u"   "_s);
    QTest::newRow("account of blanks counts as empty") << f << empty << F::Account;
    f = ValidFields();
    // A password made only of whitespace counts as empty once trimmed.
    f.password = f.repeatedPassword = u"\t \r\n"_s;
    QTest::newRow("password of blanks counts as empty") << f << empty << F::Account;

    f = ValidFields();
    f.password = f.repeatedPassword = u"abcde"_s;
    QTest::newRow("5 characters refused") << f << shortPassword << F::Password;
    f.password = f.repeatedPassword = u"abcdef"_s;
    QTest::newRow("6 characters accepted") << f << QString() << F::None;
    f.password = f.repeatedPassword = u"密码好"_s;
    // Length is counted in bytes rather than characters, as the row names state: three Chinese
    // characters pass at 6, two fail at 4.
    QTest::newRow("3 Chinese characters are 6 bytes") << f << QString() << F::None;
    f.password = f.repeatedPassword = u"密码"_s;
    QTest::newRow("2 Chinese characters are 4 bytes") << f << shortPassword << F::Password;
    f.password = f.repeatedPassword = u" abcde "_s;
    // Trimmed before counting: five letters with a space on each side still count as 5.
    QTest::newRow("blanks around do not count") << f << shortPassword << F::Password;

    f = ValidFields();
    f.repeatedPassword = u"Secret1"_s;
    // The repeat must match in letter case, but blanks around it are trimmed before the
    // comparison.
    QTest::newRow("repeat differs in letter case") << f << differ << F::RepeatedPassword;
    f.repeatedPassword = u"  secret1 "_s;
    QTest::newRow("repeat differs only in blanks around") << f << QString() << F::None;

    f = ValidFields();
    f.contactPerson = u"  "_s;
    QTest::newRow("contact person empty") << f << noContact << F::ContactPerson;

    f = ValidFields();
    f.mobile.clear();
    QTest::newRow("mobile empty") << f << badMobile << F::Mobile;
    f.mobile = u"1380013800"_s;
    // The mobile needs 11 digits; 10 fail.
    QTest::newRow("mobile of 10 digits") << f << badMobile << F::Mobile;
    f.mobile = u"13800138000"_s;
    QTest::newRow("mobile of 11 digits") << f << QString() << F::None;

    f = ValidFields();
    f.password = u"abc"_s;
    f.repeatedPassword = u"xyz"_s;
    f.mobile.clear();
    // Three checks would fail here; the length check comes first, so its message and focus win.
    QTest::newRow("checks run in order") << f << shortPassword << F::Password;
}

void TestRegistration::localChecks()
{
    QFETCH(RegistrationFields, fields);
    QFETCH(QString, message);
    QFETCH(RegistrationField, focus);

    // No value when every check passes; otherwise the refusal to show.
    const std::optional<RegistrationOutcome> refusal = CheckRegistration(fields);
    if (message.isEmpty()) {
        QVERIFY2(!refusal, qPrintable(refusal ? refusal->message : QString()));
        return;
    }
    QVERIFY(refusal);
    QCOMPARE(refusal->kind, RegistrationOutcome::Kind::Refused);
    QCOMPARE(refusal->message, message);
    QCOMPARE(refusal->focus, focus);

    // A refusal sends nothing.
    ZEPH_WebserviceSoap client;
    // RegisterAccount with an explicit client returns the same refusal message and sends no
    // RegineUser request.
    QCOMPARE(RegisterAccount(fields, client).message, message);
    QVERIFY(m_sim.requests(u"RegineUser"_s).isEmpty());
}

void TestRegistration::gatewayAnswers_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("force"); // false: the stand-in's own rules answer
    QTest::addColumn<QString>("forced");
    QTest::addColumn<RegistrationOutcome::Kind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<RegistrationField>("focus");

    using K = RegistrationOutcome::Kind;
    using F = RegistrationField;
    const QString fresh = u"newuser"_s;
    const QString registered = u"恭喜！注册成功！"_s;
    const QString taken = u"账号已被注册，请换个账号试试！"_s;
    const QString incomplete = u"参数不全，请重新输入！"_s;
    // Forced rows show how a reply is read: 000 with blanks around still means registered, -02 and
    // -04 have their own messages, anything else is OtherAnswer with no message.
    QTest::newRow("000") << fresh << true << u"000"_s << K::Registered << registered << F::None;
    QTest::newRow("000 with blanks") << fresh << true << u" 000\r\n"_s << K::Registered << registered << F::None;
    QTest::newRow("-02") << fresh << true << u"-02"_s << K::Taken << taken << F::Account;
    QTest::newRow("-04") << fresh << true << u"-04"_s << K::Incomplete << incomplete << F::Account;
    QTest::newRow("other code") << fresh << true << u"-05"_s << K::OtherAnswer << QString() << F::Account;
    QTest::newRow("empty answer") << fresh << true << QString() << K::OtherAnswer << QString() << F::Account;
    // Unforced row: the simulator's own rules answer that demo is taken.
    QTest::newRow("demo account is taken") << u"demo"_s << false << QString() << K::Taken << taken << F::Account;
}

void TestRegistration::gatewayAnswers()
{
    QFETCH(QString, account);
    QFETCH(bool, force);
    QFETCH(QString, forced);
    QFETCH(RegistrationOutcome::Kind, kind);
    QFETCH(QString, message);
    QFETCH(RegistrationField, focus);

    if (force)
        m_sim.forceResult(u"RegineUser"_s, forced);
    const RegistrationOutcome outcome = RegisterAccount(ValidFields(account));
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.focus, focus);
    QCOMPARE(m_sim.requests(u"RegineUser"_s).size(), 1);
    // None of these answers made an account.
    QVERIFY(!m_sim.account(u"newuser"_s));
}

void TestRegistration::registersWithTrimmedFieldsInOrder()
{
    // Every field but the repeat and the agent code has blanks around it; the repeat equals the
    // password only once trimmed.
    RegistrationFields fields{u"  海风 "_s,  u" pass99 "_s,      u"pass99"_s, u" 蓝海贸易 "_s,
                              u" 王经理 "_s, u" 13800138001 "_s, u"AG01"_s};
    const RegistrationOutcome outcome = RegisterAccount(fields);
    QCOMPARE(outcome.kind, RegistrationOutcome::Kind::Registered);

    // Each value reached the parameter of its name, trimmed.
    const std::optional<SimAccountInfo> account = m_sim.account(u"海风"_s);
    QVERIFY(account);
    QVERIFY(m_sim.checkPassword(u"海风"_s, u"pass99"_s));
    QCOMPARE(account->agentCode, u"AG01"_s);
    // The request body carries each trimmed value inside the element named for its parameter.
    const QByteArray body = m_sim.requests(u"RegineUser"_s).value(0).body;
    QVERIFY(body.contains("<co_name>蓝海贸易</co_name>"));
    QVERIFY(body.contains("<link_man>王经理</link_man>"));
    QVERIFY(body.contains("<mob>13800138001</mob>"));
}

void TestRegistration::transportFailureReachesCaller()
{
    // Unlike a local refusal, a SOAP fault or a dropped connection reaches the caller as a
    // GatewayError exception.
    m_sim.forceFault(u"RegineUser"_s, u"Server was unable to process request."_s);
    QVERIFY_THROWS_EXCEPTION(GatewayError, RegisterAccount(ValidFields()));
    m_sim.forceDrop(u"RegineUser"_s);
    QVERIFY_THROWS_EXCEPTION(GatewayError, RegisterAccount(ValidFields()));
}

QTEST_GUILESS_MAIN(TestRegistration)
#include "tst_registration.moc"
