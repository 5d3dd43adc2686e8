// The log-in operations without windows, against the stand-in gateway.

#include "app/login.h"
#include "app/secret_box.h"
#include "app/settings.h"
#include "common/account_state.h"
#include "common/install_config.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "gateway_sim.h"
#include "support/temp_program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

using Kind = LoginOutcome::Kind;
// QTest data columns and QFETCH need Kind registered as a metatype.
Q_DECLARE_METATYPE(LoginOutcome::Kind)

namespace {
// The single text for every failure counted as NetworkFailure: SOAP fault, dropped connection, a
// result that is not XML, a body that is not SOAP, and settings that cannot be written.
const QString kNetworkText = u"请检查您的电脑是否正常连上Internet,\r\n  请稍侯重试!"_s;
}

class TestLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramFolder> m_dir;
    std::unique_ptr<GatewaySim> m_sim;

    void writeIni(const QByteArray& bytes) const { QVERIFY(m_dir->write(u"pelta.ini"_s, bytes)); }
    QByteArray readIni() const { return m_dir->read(u"pelta.ini"_s); }
    qsizetype loginRequests() const { return m_sim->requests(u"GetUserInfo"_s).size(); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<TempProgramFolder>();
        // Each test starts without the key that protects remembered passwords, so one test's key
        // cannot serve the next.
        QFile::remove(SecretKeyFilePath());
        m_sim = std::make_unique<GatewaySim>();
        // Port 0 lets the system choose a free port; installConfig() then carries that address
        // into the program's settings.
        QVERIFY(m_sim->listen(0));
        InstallConfig::setCurrent(m_sim->installConfig());
    }

    void cleanup()
    {
        m_sim.reset();
        InstallConfig::setCurrent(InstallConfig::defaults());
        m_dir.reset();
    }

    // Every answer the gateway can give, and every way the call can fail.
    void outcomes_data()
    {
        QTest::addColumn<QString>("password");
        // A prefix picks the forcing in outcomes(), and mid() strips it: "code:-02" gives code
        // "-02", "code:" an empty code, "raw:<html>busy</html>" the body after the 4 prefix
        // characters.
        QTest::addColumn<QString>("forcing"); // code:<c> | fault | drop | result:<text> | raw:<body>
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");

        const QString refused = u"账号或密码错误！"_s;
        QTest::newRow("000") << u"demo123"_s << QString() << Kind::LoggedIn << QString();
        QTest::newRow("wrong password") << u"nope"_s << QString() << Kind::Refused << refused;
        QTest::newRow("-02") << u"demo123"_s << u"code:-02"_s << Kind::Refused << refused;
        QTest::newRow("-03") << u"demo123"_s << u"code:-03"_s << Kind::Refused << refused;
        QTest::newRow("-04") << u"demo123"_s << u"code:-04"_s << Kind::Refused << u"用户名和密码不能为空！"_s;
        QTest::newRow("-09") << u"demo123"_s << u"code:-09"_s << Kind::Refused << u"系统维护中请稍侯登录！"_s;
        QTest::newRow("-12") << u"demo123"_s << u"code:-12"_s << Kind::Refused << u"-12程序错误"_s;
        QTest::newRow("-05 is silent") << u"demo123"_s << u"code:-05"_s << Kind::Refused << QString();
        QTest::newRow("empty code is silent") << u"demo123"_s << u"code:"_s << Kind::Refused << QString();
        QTest::newRow("SOAP fault") << u"demo123"_s << u"fault"_s << Kind::NetworkFailure << kNetworkText;
        QTest::newRow("dropped connection") << u"demo123"_s << u"drop"_s << Kind::NetworkFailure << kNetworkText;
        // A result cut off before its closing tags is a network failure, not a refusal.
        QTest::newRow("answer not XML") << u"demo123"_s << u"result:<userinfo><result>000"_s << Kind::NetworkFailure
                                        << kNetworkText;
        QTest::newRow("junk instead of SOAP")
            << u"demo123"_s << u"raw:<html>busy</html>"_s << Kind::NetworkFailure << kNetworkText;
    }

    void outcomes()
    {
        QFETCH(QString, password);
        QFETCH(QString, forcing);
        QFETCH(Kind, kind);
        QFETCH(QString, text);

        const QString op = u"GetUserInfo"_s;
        if (forcing.startsWith(u"code:"_s))
            m_sim->forceCode(op, forcing.mid(5));
        else if (forcing == u"fault"_s)
            m_sim->forceFault(op, u"Server was unable to process request."_s);
        else if (forcing == u"drop"_s)
            m_sim->forceDrop(op);
        else if (forcing.startsWith(u"result:"_s))
            m_sim->forceResult(op, forcing.mid(7));
        else if (forcing.startsWith(u"raw:"_s))
            m_sim->forceRaw(u"/service.asmx"_s, 200, "text/html", forcing.mid(4).toUtf8());

        AccountState account;
        // The blanks around " demo" do not reach the gateway: uc arrives as "demo". The password
        // is sent as given.
        const LoginOutcome outcome = Login(account, u" demo "_s, password, true);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.messageText, text);
        QCOMPARE(outcome.messageCaption, text.isEmpty() ? QString() : u"登录提示"_s);
        // Exactly one request per attempt, failed ones included: nothing is retried.
        QCOMPARE(loginRequests(), 1);
        const SimRequest request = m_sim->requests(op).constFirst();
        QCOMPARE(request.parameter(u"uc"), u"demo"_s);
        QCOMPARE(request.parameter(u"pwd"), password);

        if (kind == Kind::LoggedIn) {
            QCOMPARE(account.uid, u"demo"_s);
            QCOMPARE(account.pwd, u"demo123"_s);
            QCOMPARE(account.balance, u"1000"_s);
            QCOMPARE(account.signature, u"【演示】"_s);
            QCOMPARE(account.maxChars, 62);
            QVERIFY(!account.isGuest());
        } else {
            // Nothing is taken over and nothing is stored.
            QVERIFY(account.uid.isEmpty());
            QVERIFY(account.balance.isEmpty());
            // 70 is the value of the fresh AccountState here; a failed log-in leaves it alone.
            QCOMPARE(account.maxChars, 70);
            QVERIFY(!QFile::exists(m_dir->filePath(u"pelta.ini"_s)));
        }
    }

    void blankFieldsSendNothing_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << QString() << QString();
        // An account or password of blanks only counts as empty. MissingFields is returned before
        // any request, with the same text as code -04.
        QTest::newRow("account blanks") << u"  \t "_s << u"demo123"_s;
        QTest::newRow("password blanks") << u"demo"_s << u"   "_s;
    }

    void blankFieldsSendNothing()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        AccountState state;
        const LoginOutcome outcome = Login(state, account, password, false);
        QCOMPARE(outcome.kind, Kind::MissingFields);
        QCOMPARE(outcome.messageText, u"用户名和密码不能为空！"_s);
        QCOMPARE(outcome.messageCaption, u"登录提示"_s);
        QCOMPARE(loginRequests(), 0);
    }

    void signature_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<int>("maxChars");
        // "NULL" and "Null" are cut out, but "null" and "nULL" stay. maxChars is 70 minus the
        // signature's length, with each of these CJK characters counted as two bytes, as the row
        // names show. So "【演示】" gives 70-8=62, "null" gives 66, and the 69-byte row gives 1.
        QTest::newRow("NULL") << u"NULL"_s << QString() << 70;
        QTest::newRow("NULL and Null inside") << u"【NULL演示Null】"_s << u"【演示】"_s << 62;
        QTest::newRow("null stays") << u"null"_s << u"null"_s << 66;
        QTest::newRow("nULL stays") << u"nULL"_s << u"nULL"_s << 66;
        QTest::newRow("69 bytes") << QString(34, u'签') + u'x' << QString(34, u'签') + u'x' << 1;
        // 70 bytes or more would leave nothing for the message: one character stays.
        QTest::newRow("70 bytes") << QString(35, u'签') << QString(35, u'签') << 1;
        QTest::newRow("100 bytes") << QString(50, u'签') << QString(50, u'签') << 1;
    }

    void signature()
    {
        QFETCH(QString, sent);
        QFETCH(QString, signature);
        QFETCH(int, maxChars);
        m_sim->setAccount(u"shop"_s, u"secret1"_s, 50, sent);
        AccountState account;
        QVERIFY(Login(account, u"shop"_s, u"secret1"_s, false).loggedIn());
        QCOMPARE(account.signature, signature);
        QCOMPARE(account.maxChars, maxChars);
        QCOMPARE(account.balance, u"50"_s);
    }

    void rememberedPassword_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remember") << true;
        QTest::newRow("forget") << false;
    }

    void rememberedPassword()
    {
        QFETCH(bool, remember);
        // An older file with the password in plain text: the next log-in replaces it.
        writeIni("[login]\r\nuid=old\r\npwd=plain-old\r\n");
        AccountState account;
        // Blanks and a tab around the account, and blanks around the password, are trimmed: uid is
        // stored as "demo" and the remembered password reads back as "demo123".
        QVERIFY(Login(account, u" demo\t"_s, u" demo123 "_s, remember).loggedIn());

        QCOMPARE(ReadSetting(u"login"_s, u"uid"_s), u"demo"_s);
        const QString stored = ReadSetting(u"login"_s, u"pwd"_s);
        QVERIFY(!readIni().contains("plain-old"));
        QVERIFY(!readIni().contains("demo123"));
        if (remember) {
            // When remembered, the pwd entry holds a protected form that only
            // ReadRememberedPassword turns back into the password; when not, it is empty.
            QVERIFY(IsProtectedSecret(stored));
            QCOMPARE(ReadRememberedPassword(), u"demo123"_s);
        } else {
            QVERIFY(stored.isEmpty());
            QVERIFY(ReadRememberedPassword().isEmpty());
        }
    }

    // The gateway accepted the account, but the key that protects a remembered password
    // cannot be made: the log-in goes on, the password stays unremembered, and the user is told.
    void keyFileThatCannotBeMade()
    {
        // The key's folder is replaced by a plain file, so the key file cannot be created inside
        // it. The parent folder is made first so that the blocker can be written.
        const QString keyFolder = QFileInfo(SecretKeyFilePath()).absolutePath();
        QDir(keyFolder).removeRecursively();
        QDir().mkpath(QFileInfo(keyFolder).absolutePath());
        QFile blocker(keyFolder); // a file where the key's folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        AccountState account;
        const LoginOutcome outcome = Login(account, u"demo"_s, u"demo123"_s, true);
        // The blocker goes before any check, so a failing check does not leave it behind for later
        // tests.
        QFile::remove(keyFolder);
        QVERIFY(outcome.loggedIn());
        QVERIFY2(outcome.warningText.contains(u"密码没有被记住"_s), qPrintable(outcome.warningText));
        QCOMPARE(account.uid, u"demo"_s);
        QCOMPARE(ReadSetting(u"login"_s, u"pwd"_s, u"x"_s), QString());
        QVERIFY(!readIni().contains("demo123"));
    }

    void unwritableSettingsFailLikeTheNetwork()
    {
        // A folder where the file should be: no write can succeed, whoever runs the test.
        QVERIFY(QDir(m_dir->path()).mkdir(u"pelta.ini"_s));
        AccountState account;
        const LoginOutcome outcome = Login(account, u"demo"_s, u"demo123"_s, true);
        // A failed write of the settings is reported with the network text, and no remembered text
        // is given back.
        QCOMPARE(outcome.kind, Kind::NetworkFailure);
        QCOMPARE(outcome.messageText, kNetworkText);
        QVERIFY(outcome.rememberedText.isEmpty());
    }

    void rememberedText_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QByteArray() << QString();
        // lasttxt is written GBK-encoded under [config]. Read back, inner CRs become commas,
        // blanks and CRs at the ends are trimmed, and surrounding quotes are dropped: "  \r你好\r  "
        // gives "你好".
        QTest::newRow("plain") << ToGbk(u"lasttxt=明天见"_s) << u"明天见"_s;
        QTest::newRow("CR inside") << ToGbk(u"lasttxt=第一行\r第二行\r第三行"_s) << u"第一行,第二行,第三行"_s;
        QTest::newRow("blanks and CR at the ends") << ToGbk(u"lasttxt=  \r你好\r  "_s) << u"你好"_s;
        QTest::newRow("quoted by hand") << ToGbk(u"lasttxt=\"a\rb\""_s) << u"a,b"_s;
    }

    void rememberedText()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, text);
        writeIni("[config]\r\n" + line + "\r\n");
        AccountState account;
        const LoginOutcome outcome = Login(account, u"demo"_s, u"demo123"_s, false);
        QVERIFY(outcome.loggedIn());
        QCOMPARE(outcome.rememberedText, text);
    }

    // A guest log-in makes no gateway request and writes no settings file. It trims the name, sets
    // uid, pwd, balance and unitPrice, and keeps maxChars and signature as they were.
    void guest()
    {
        AccountState account;
        account.maxChars = 60;
        account.signature = u"【旧】"_s;
        const LoginOutcome outcome = GuestLogin(account, u" guest "_s);
        QCOMPARE(outcome.kind, Kind::LoggedIn);
        QCOMPARE(outcome.messageText, u"您使用的是来宾账号.此账号仅用于演示,大部分功能将不能使用！"_s);
        QCOMPARE(outcome.messageCaption, u"提示"_s);
        QCOMPARE(account.uid, u"guest"_s);
        QCOMPARE(account.pwd, u"guest"_s);
        QCOMPARE(account.balance, u"0"_s);
        QCOMPARE(account.unitPrice, 0.1);
        QVERIFY(account.isGuest());
        // Untouched by a guest log-in.
        QCOMPARE(account.maxChars, 60);
        QCOMPARE(account.signature, u"【旧】"_s);
        QVERIFY(!QFile::exists(m_dir->filePath(u"pelta.ini"_s)));
        QCOMPARE(m_sim->requests().size(), 0);
    }
};

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
