// The gateway web-service client against the stand-in gateway: what goes over the wire
// and how every kind of failure ends a call.

#include "gateway/soap_client.h"
#include "gateway_sim.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each test gets a fresh GatewaySim with no reply delay and makes its installConfig current.
// ZEPH_WebserviceSoap objects made in a test then call that GatewaySim unless the config is
// changed.
class tst_SoapClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestOnTheWire();
    void parameterValuesArriveUnchanged();
    void operationsFollowBusinessRules();
    void endpointAndNamespaceReadAtEachCall();
    void failuresEndTheCall_data();
    void failuresEndTheCall();
    void droppedSendIsNotRepeated();
    void sendWithoutResultIsNoSuccess_data();
    void sendWithoutResultIsNoSuccess();
    void silentServerTimesOut();
    void refusedConnection();
    void workerThreadsCallInParallel();

private:
    std::unique_ptr<GatewaySim> m_sim;
};

void tst_SoapClient::init()
{
    GatewaySim::Options options;
    // Zero delay keeps normal answers immediate; silentServerTimesOut slows single operations with
    // forceHang and forceDelay.
    options.replyDelay = 0ms;
    m_sim = std::make_unique<GatewaySim>(options);
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    InstallConfig::setCurrent(m_sim->installConfig());
}

void tst_SoapClient::cleanup()
{
    m_sim.reset();
    InstallConfig::setCurrent(InstallConfig::defaults());
}

void tst_SoapClient::requestOnTheWire()
{
    ZEPH_WebserviceSoap client;
    // Only the request matters here, so the result is ignored; the empty third argument becomes
    // agent_code.
    client.RegineUser(u"new"_s, u"pw"_s, QString(), u"公司"_s, u"联系人"_s, u"13900000000"_s);

    // requests() without a name returns every recorded request; exactly one shows there was no
    // retry and no extra request.
    const QList<SimRequest> requests = m_sim->requests();
    QCOMPARE(requests.size(), 1);
    const SimRequest& r = requests[0];
    QCOMPARE(r.method, "POST");
    QCOMPARE(r.target, "/service.asmx");
    QCOMPARE(r.header("Content-Type"), "text/xml; charset=utf-8");
    // SOAPAction is the namespace followed by the operation name, in double quotes.
    QCOMPARE(r.header("SOAPAction"), "\"http://tempuri.org/RegineUser\"");
    QVERIFY(r.header("User-Agent").startsWith("Quillo-SOAP/"));
    // No Cookie header is sent with the call.
    QVERIFY(r.header("Cookie").isEmpty());

    // The first three start elements are recorded as the envelope path, and every start element
    // after that counts as a parameter.
    QXmlStreamReader reader(r.body);
    QStringList path;
    QStringList parameters;
    QString agentCode = u"not seen"_s;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (path.size() < 3) {
            path.append(reader.namespaceUri().toString() + u"|"_s + reader.name().toString());
            continue;
        }
        QCOMPARE(reader.namespaceUri(), u"http://tempuri.org/");
        parameters.append(reader.name().toString());
        // readElementText consumes the element up to its end, so parameters have to be flat text
        // for the list to come out right.
        const QString text = reader.readElementText();
        if (parameters.last() == u"agent_code")
            agentCode = text;
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(path,
             (QStringList{u"http://schemas.xmlsoap.org/soap/envelope/|Envelope"_s,
                          u"http://schemas.xmlsoap.org/soap/envelope/|Body"_s, u"http://tempuri.org/|RegineUser"_s}));
    // The order of the parameter elements follows the argument order of RegineUser.
    QCOMPARE(parameters, (QStringList{u"uc"_s, u"pwd"_s, u"agent_code"_s, u"co_name"_s, u"link_man"_s, u"mob"_s}));
    // agentCode starts as "not seen", so an empty string proves the element was present and empty,
    // not missing.
    QCOMPARE(agentCode, QString()); // an empty parameter is sent as an empty element
}

void tst_SoapClient::parameterValuesArriveUnchanged()
{
    // Markup characters, quotes, CRLF and trailing spaces must all arrive unchanged; nothing is
    // trimmed.
    const QString text = u"<b>特价</b> & \"免费\"\r\n第二行  "_s;
    // The password holds a space, & and <, which XML has to escape.
    m_sim->setAccount(u"张三"_s, u"密 码&<"_s, 100);
    ZEPH_WebserviceSoap client;
    const SendSmsResult result = client.SendSMS(u"张三"_s, u"密 码&<"_s, u"13900000001"_s, text, u"0"_s, QString());
    QVERIFY2(!result.isRejection(), qPrintable(result.text));

    // The stand-in read every value back with its own XML reader.
    const SimRequest r = m_sim->requests(u"SendSMS"_s).value(0);
    QCOMPARE(r.parameter(u"uc"), u"张三"_s);
    QCOMPARE(r.parameter(u"pwd"), u"密 码&<"_s);
    QCOMPARE(r.parameter(u"cont"), text);
    // The raw body shows the text escaped as entities right after <cont>.
    QVERIFY(r.body.contains("<cont>&lt;b&gt;特价&lt;/b&gt; &amp;"));
    // One message sent takes the balance from 100 to 99.
    QCOMPARE(m_sim->account(u"张三"_s)->balance, 99);
}

void tst_SoapClient::operationsFollowBusinessRules()
{
    ZEPH_WebserviceSoap client;
    // ReadLoginAnswer turns the GetUserInfo result into fields; the demo account's values come
    // from GatewaySim's setup.
    LoginAnswer login = ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"demo123"_s));
    QCOMPARE(login.result, u"000"_s);
    QCOMPARE(login.smsCount, u"1000"_s);
    QCOMPARE(login.qName, u"【演示】"_s);
    // A wrong password is returned as the result "-03", not thrown.
    QCOMPARE(ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"wrong"_s)).result, u"-03"_s);

    QCOMPARE(client.EditUserPwd(u"demo"_s, u"demo123"_s, u"new-pw"_s), u"000"_s);
    QVERIFY(m_sim->checkPassword(u"demo"_s, u"new-pw"_s));

    // A rejected message still returns a SendSmsResult, and its code is "-07".
    const SendSmsResult rejected =
        client.SendSMS(u"demo"_s, u"new-pw"_s, u"13900000001"_s, u"违禁词"_s, u"0"_s, QString());
    QVERIFY(rejected.isRejection());
    QCOMPARE(rejected.code(), u"-07"_s);

    // The callback URL, query and & included, is stored on the account unchanged.
    QCOMPARE(client.setCallBackAddr(u"demo"_s, u"new-pw"_s, u"http://cb/?a=1&b=2"_s), u"000"_s);
    QCOMPARE(m_sim->account(u"demo"_s)->callbackUrl, u"http://cb/?a=1&b=2"_s);

    // After forceCode with 2, the first GetUserInfo still gets "000" and the second gets "-09".
    m_sim->forceCode(u"GetUserInfo"_s, u"-09"_s, 2);
    QCOMPARE(ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"new-pw"_s)).result, u"000"_s);
    QCOMPARE(ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"new-pw"_s)).result, u"-09"_s);
}

void tst_SoapClient::endpointAndNamespaceReadAtEachCall()
{
    GatewaySim::Options options;
    options.serviceNamespace = u"http://gateway.example/ws/"_s;
    // A second GatewaySim using another namespace; its installConfig carries that namespace and
    // its own endpoint.
    GatewaySim other(options);
    QVERIFY(other.listen());

    ZEPH_WebserviceSoap client;
    client.GetUserInfo(u"demo"_s, u"demo123"_s);
    // The config changes between two calls on the same client object, so that object must read
    // endpoint and namespace anew at each call.
    InstallConfig::setCurrent(other.installConfig());
    QCOMPARE(ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"demo123"_s)).result, u"000"_s);

    QCOMPARE(m_sim->requests().size(), 1);
    QCOMPARE(other.requests().size(), 1);
    // The SOAPAction is built from the namespace that is current at the time of the call.
    QCOMPARE(other.requests()[0].header("SOAPAction"), "\"http://gateway.example/ws/GetUserInfo\"");

    // The first stand-in does not know that namespace: its fault ends the call.
    InstallConfig config = m_sim->installConfig();
    // m_sim's endpoint with the other namespace: m_sim answers with a SOAP fault, which ends in
    // GatewayError.
    config.serviceNamespace = options.serviceNamespace;
    InstallConfig::setCurrent(config);
    QVERIFY_THROWS_EXCEPTION(GatewayError, client.GetUserInfo(u"demo"_s, u"demo123"_s));
}

void tst_SoapClient::failuresEndTheCall_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("inMessage");
    // The request went out and no readable answer came: the gateway may have acted on it.
    QTest::addColumn<bool>("outcomeUnknown");

    // A SOAP fault, an error status and a redirect mean the gateway answered and refused, so each
    // gives a plain GatewayError. A 200 that cannot be read, a drop or an oversized body give the
    // outcome-unknown kind.
    QTest::newRow("soap fault") << u"fault"_s << u"Server is busy"_s << false;
    QTest::newRow("http 404 html") << u"404"_s << u"404"_s << false;
    QTest::newRow("http 500 without fault") << u"500"_s << u"500"_s << false;
    QTest::newRow("html with 200") << u"html"_s << u"无法读取"_s << true;
    QTest::newRow("truncated xml") << u"truncated"_s << u"无法读取"_s << true;
    // A valid envelope without GetUserInfoResponse gives a message that names the missing element.
    QTest::newRow("body without response") << u"empty-body"_s << u"GetUserInfoResponse"_s << true;
    QTest::newRow("50 MB of junk") << u"junk"_s << u"MB"_s << true;
    QTest::newRow("dropped connection") << u"drop"_s << u"无法与网关通信"_s << true;
    // The redirect points back at the same endpoint and is not followed; the message carries
    // "302".
    QTest::newRow("redirect") << u"redirect"_s << u"302"_s << false;
}

void tst_SoapClient::failuresEndTheCall()
{
    QFETCH(QString, kind);
    QFETCH(QString, inMessage);
    QFETCH(bool, outcomeUnknown);
    // Every forced failure targets GetUserInfo, which the test then calls.
    const QString op = u"GetUserInfo"_s;
    const QByteArray xml = "text/xml; charset=utf-8";
    if (kind == u"fault")
        m_sim->forceFault(op, u"Server is busy"_s);
    else if (kind == u"404")
        m_sim->forceHttpStatus(op, 404, "<html>Not Found</html>");
    else if (kind == u"500")
        m_sim->forceHttpStatus(op, 500, "<html>Runtime Error</html>");
    else if (kind == u"html")
        m_sim->forceRaw(op, 200, "text/html", "<html><body>维护中</body></html>");
    else if (kind == u"truncated")
        m_sim->forceRaw(op, 200, xml,
                        "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
                        "envelope/\"><soap:Body><GetUserInfoResponse><GetUserInfoResult>x");
    else if (kind == u"empty-body")
        m_sim->forceRaw(op, 200, xml,
                        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                        "<soap:Body><Other/></soap:Body></soap:Envelope>");
    else if (kind == u"junk")
        m_sim->forceRaw(op, 200, xml, QByteArray(50 * 1024 * 1024, 'j'));
    else if (kind == u"drop")
        m_sim->forceDrop(op);
    else if (kind == u"redirect")
        m_sim->forceRedirect(op, m_sim->endpoint());

    // The 10 s time-out leaves room for the 50 MB junk row.
    ZEPH_WebserviceSoap client(10s);
    try {
        client.GetUserInfo(u"demo"_s, u"demo123"_s);
        QFAIL("the call returned a result");
    } catch (const GatewayError& error) {
        QVERIFY2(error.message().contains(inMessage), qPrintable(error.message()));
        // dynamic_cast tells GatewayOutcomeUnknownError apart from the base GatewayError; the same
        // catch takes both.
        QCOMPARE(dynamic_cast<const GatewayOutcomeUnknownError*>(&error) != nullptr, outcomeUnknown);
    }
    // The next call on the same object is not affected.
    QCOMPARE(ReadLoginAnswer(client.GetUserInfo(u"demo"_s, u"demo123"_s)).result, u"000"_s);
}

void tst_SoapClient::droppedSendIsNotRepeated()
{
    // The gateway may have taken the batch before the connection broke: sending it again
    // could deliver it twice, so the call fails instead.
    m_sim->forceDrop(u"SendSMS"_s);
    ZEPH_WebserviceSoap client;
    QVERIFY_THROWS_EXCEPTION(GatewayOutcomeUnknownError,
                             client.SendSMS(u"demo"_s, u"demo123"_s, u"13900000001"_s, u"hi"_s, u"0"_s, QString()));
    // Exactly one request was recorded, so the failed send was not retried.
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 1);
    // The balance stays at 1000, so m_sim charged nothing; the client cannot know that, and still
    // reports the outcome as unknown.
    QCOMPARE(m_sim->account(u"demo"_s)->balance, 1000);
}

void tst_SoapClient::sendWithoutResultIsNoSuccess_data()
{
    QTest::addColumn<QByteArray>("response");
    // Four SendSMSResponse shapes without one usable result: the result element missing, empty,
    // blank, or present twice.
    QTest::newRow("missing") << QByteArray("<SendSMSResponse xmlns=\"http://tempuri.org/\"/>");
    QTest::newRow("empty") << QByteArray("<SendSMSResponse xmlns=\"http://tempuri.org/\"><SendSMSResult/>"
                                         "</SendSMSResponse>");
    QTest::newRow("blank") << QByteArray("<SendSMSResponse xmlns=\"http://tempuri.org/\"><SendSMSResult> "
                                         "</SendSMSResult></SendSMSResponse>");
    QTest::newRow("two") << QByteArray("<SendSMSResponse xmlns=\"http://tempuri.org/\"><SendSMSResult>-01"
                                       "</SendSMSResult><SendSMSResult>7</SendSMSResult></SendSMSResponse>");
}

void tst_SoapClient::sendWithoutResultIsNoSuccess()
{
    QFETCH(QByteArray, response);
    // Each row's response is wrapped in a full SOAP envelope with an XML declaration.
    m_sim->forceRaw(u"SendSMS"_s, 200, "text/xml; charset=utf-8",
                    "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                    "<soap:Body>" +
                        response + "</soap:Body></soap:Envelope>");
    try {
        ZEPH_WebserviceSoap().SendSMS(u"demo"_s, u"demo123"_s, u"13900000001"_s, u"hi"_s, u"0"_s, {});
        QFAIL("an answer without a result was taken as a result");
    } catch (const GatewayOutcomeUnknownError& error) {
        QCOMPARE(error.message(), u"网关没有返回结果"_s);
    }
}

void tst_SoapClient::silentServerTimesOut()
{
    m_sim->forceHang(u"SendSMS"_s);
    // A 300 ms time-out against a SendSMS that never answers; the 5000 ms bound below leaves slack
    // for slow machines.
    ZEPH_WebserviceSoap client(300ms);
    QElapsedTimer timer;
    timer.start();
    // The request went out: what the gateway did with it is unknown.
    QVERIFY_THROWS_EXCEPTION(GatewayOutcomeUnknownError,
                             client.SendSMS(u"demo"_s, u"demo123"_s, u"13900000001"_s, u"x"_s, u"0"_s, {}));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

    // A slow answer within the time-out is waited for.
    m_sim->forceDelay(u"GetUserInfo"_s, 100ms);
    QCOMPARE(ReadLoginAnswer(ZEPH_WebserviceSoap(5s).GetUserInfo(u"demo"_s, u"demo123"_s)).result, u"000"_s);
}

void tst_SoapClient::refusedConnection()
{
    // A listener bound to localhost gets a free port, and leaving the block closes it, so the
    // endpoint below is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    InstallConfig config = m_sim->installConfig();
    config.endpoint = u"http://127.0.0.1:%1/service.asmx"_s.arg(closedPort);
    InstallConfig::setCurrent(config);
    try {
        ZEPH_WebserviceSoap().SendSMS(u"demo"_s, u"demo123"_s, u"13900000001"_s, u"x"_s, u"0"_s, {});
        QFAIL("no error");
    } catch (const GatewayError& error) {
        QVERIFY2(error.message().contains(u"无法与网关通信"_s), qPrintable(error.message()));
        // Refused before anything left: certainly not taken.
        QVERIFY(!dynamic_cast<const GatewayOutcomeUnknownError*>(&error));
    }

    // An endpoint that does not parse as a URL also ends the call with GatewayError.
    config.endpoint = u"not a url"_s;
    InstallConfig::setCurrent(config);
    QVERIFY_THROWS_EXCEPTION(GatewayError, ZEPH_WebserviceSoap().GetUserInfo(u"demo"_s, u"demo123"_s));
}

void tst_SoapClient::workerThreadsCallInParallel()
{
    // Six calls run on pool threads, each with its own client object, all against the same m_sim.
    QList<QFuture<QString>> calls;
    for (int i = 0; i < 6; ++i) {
        calls.append(QtConcurrent::run(
            [] { return ReadLoginAnswer(ZEPH_WebserviceSoap().GetUserInfo(u"demo"_s, u"demo123"_s)).result; }));
    }
    for (QFuture<QString>& call : calls)
        QCOMPARE(call.result(), u"000"_s);
    // Six recorded requests show that no call was merged, dropped or repeated.
    QCOMPARE(m_sim->requests(u"GetUserInfo"_s).size(), 6);
}

// Creates a QCoreApplication without GUI; the .moc include is needed for the Q_OBJECT class
// declared in this .cpp.
QTEST_GUILESS_MAIN(tst_SoapClient)
#include "tst_soap_client.moc"
