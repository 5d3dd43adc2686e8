// The stand-in gateway over HTTP: how it refuses bad requests, its WSDL, forced answers
// and its state across a restart.

#include "gateway/http_exchange.h"
#include "gateway_sim.h"

#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Sends one SOAP call to the simulator's endpoint with the given SOAPAction header, quotes
// included. The 10-second timeout makes a server that never answers fail the test instead of
// blocking it.
HttpAnswer Post(const GatewaySim& sim, const QByteArray& soapAction, const QByteArray& body)
{
    HttpCall call;
    call.method = "POST";
    call.url = QUrl(sim.endpoint());
    call.timeout = 10s;
    call.headers = {{"Content-Type"_ba, "text/xml; charset=utf-8"_ba}, {"SOAPAction"_ba, soapAction}};
    call.body = body;
    return RunHttpCall(call);
}

// Fetches baseUrl() plus target, so target starts with a slash and may carry a query; the method
// is left at HttpCall's default.
HttpAnswer Get(const GatewaySim& sim, const QString& target)
{
    HttpCall call;
    call.url = QUrl(sim.baseUrl() + target);
    call.timeout = 10s;
    return RunHttpCall(call);
}

// Wraps an operation element in a SOAP 1.1 envelope and body.
QByteArray Envelope(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           inner + "</soap:Body></soap:Envelope>";
}

// faultcode and faultstring of a SOAP fault, read with a plain XML reader.
QStringList FaultOf(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    QStringList fault;
    // readNextStartElement() returns false on end elements too, so the second clause keeps the
    // loop going until the end or an error. The texts are collected in document order, and
    // malformed XML gives a shorter list.
    while (reader.readNextStartElement() || (!reader.atEnd() && !reader.hasError())) {
        if (reader.isStartElement() && (reader.name() == u"faultcode" || reader.name() == u"faultstring"))
            fault.append(reader.readElementText());
    }
    return fault;
}
} // namespace

class tst_GatewaySim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void malformedSoapGetsFault_data();
    void malformedSoapGetsFault();
    void unknownPathIs404();
    void wsdlDescribesTheService();
    void pagesAreServed();
    void forcedAnswersCountCalls();
    void restartKeepsBalance();
    void recipientsReplyAfterDelay();

private:
    // Made anew in init() and destroyed in cleanup(), so each test starts with fresh accounts and
    // no forced answers.
    std::unique_ptr<GatewaySim> m_sim;
};

void tst_GatewaySim::init()
{
    m_sim = std::make_unique<GatewaySim>();
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
}

void tst_GatewaySim::cleanup()
{
    m_sim.reset();
}

void tst_GatewaySim::malformedSoapGetsFault_data()
{
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("inFault");

    // SOAP 1.1 clients send the SOAPAction value in double quotes, so the rows do the same.
    const QByteArray login = "\"http://tempuri.org/GetUserInfo\"";
    QTest::newRow("bad xml") << login << QByteArray("<soap:Envelope><oops") << u"unable to read"_s;
    QTest::newRow("not an envelope") << login << QByteArray("<GetUserInfo/>") << u"Envelope"_s;
    QTest::newRow("empty body") << login << QByteArray() << u"unable to read"_s;
    // The explicit length keeps the leading NUL and the bytes after it; without it the array would
    // be empty.
    QTest::newRow("binary junk") << login << QByteArray("\x00\xff\xfe<\x01", 5) << u"unable to read"_s;
    QTest::newRow("wrong namespace") << login
                                     << Envelope(
                                            "<GetUserInfo xmlns=\"urn:other\"><uc>a</uc><pwd>b</pwd></GetUserInfo>")
                                     << u"namespace"_s;
    // The fault names the missing parameter in quotes.
    QTest::newRow("missing parameter") << login
                                       << Envelope(
                                              "<GetUserInfo xmlns=\"http://tempuri.org/\"><uc>a</uc></GetUserInfo>")
                                       << u"'pwd'"_s;
    QTest::newRow("unknown operation") << QByteArray("\"http://tempuri.org/DeleteAll\"")
                                       << Envelope("<DeleteAll xmlns=\"http://tempuri.org/\"/>") << u"DeleteAll"_s;
    // The SOAPAction header must name the same operation as the element in the body.
    QTest::newRow("soapaction names another operation")
        << QByteArray("\"http://tempuri.org/SendSMS\"")
        << Envelope("<GetUserInfo xmlns=\"http://tempuri.org/\"><uc>a</uc><pwd>b</pwd></GetUserInfo>")
        << u"SOAPAction"_s;
    QTest::newRow("no soapaction")
        << QByteArray() << Envelope("<GetUserInfo xmlns=\"http://tempuri.org/\"><uc>a</uc><pwd>b</pwd></GetUserInfo>")
        << u"SOAPAction"_s;
    // Parameters may hold only text, so a child element is a read error.
    QTest::newRow("element inside a parameter")
        << login << Envelope("<GetUserInfo xmlns=\"http://tempuri.org/\"><uc><x/></uc><pwd>b</pwd></GetUserInfo>")
        << u"unable to read"_s;
}

void tst_GatewaySim::malformedSoapGetsFault()
{
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, body);
    QFETCH(QString, inFault);
    const HttpAnswer answer = Post(*m_sim, action, body);
    // ok() only says that an HTTP answer came, and a 500 status still counts; failureText says why
    // when none came.
    QVERIFY2(answer.ok(), qPrintable(answer.failureText));
    QCOMPARE(answer.status, 500);
    QVERIFY(answer.contentType.startsWith("text/xml"));
    const QStringList fault = FaultOf(answer.body);
    // Exactly faultcode and faultstring are expected, with the request blamed on the client side.
    QCOMPARE(fault.size(), 2);
    QCOMPARE(fault[0], u"soap:Client"_s);
    QVERIFY2(fault[1].contains(inFault), qPrintable(fault[1]));
    // A refused call charges nothing, so the demo account keeps its starting 1000.
    QCOMPARE(m_sim->account(u"demo"_s)->balance, 1000);

    // The server is still there.
    QCOMPARE(Get(*m_sim, u"/softnews.htm"_s).status, 200);
}

void tst_GatewaySim::unknownPathIs404()
{
    QCOMPARE(Get(*m_sim, u"/nothing/here.asp"_s).status, 404);
    // A path that climbs out with .. segments is not mapped to anything either.
    QCOMPARE(Get(*m_sim, u"/service.asmx/../../etc/passwd"_s).status, 404);
    // Both refused requests are still recorded.
    QCOMPARE(m_sim->requests().size(), 2);
}

void tst_GatewaySim::wsdlDescribesTheService()
{
    const HttpAnswer answer = Get(*m_sim, u"/service.asmx?WSDL"_s);
    QCOMPARE(answer.status, 200);
    QXmlStreamReader reader(answer.body);
    QStringList actions;
    QString location;
    QStringList requestParameters; // of SendSMS, in schema order
    bool inSendSms = false;
    // An element with a name but no type opens a top-level message element. SendSMS sets the flag
    // and the next such element clears it, so only the typed children of SendSMS are gathered, in
    // order.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attr = reader.attributes();
        if (reader.name() == u"operation" && attr.hasAttribute(u"soapAction"_s))
            actions.append(attr.value(u"soapAction"_s).toString());
        if (reader.name() == u"address")
            location = attr.value(u"location"_s).toString();
        if (reader.name() == u"element" && attr.hasAttribute(u"name"_s) && !attr.hasAttribute(u"type"_s))
            inSendSms = attr.value(u"name"_s) == u"SendSMS";
        else if (inSendSms && reader.name() == u"element")
            requestParameters.append(attr.value(u"name"_s).toString());
    }
    // An XML error also ends the loop through atEnd(), so it must be checked here.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(actions, (QStringList{u"http://tempuri.org/RegineUser"_s, u"http://tempuri.org/GetUserInfo"_s,
                                   u"http://tempuri.org/EditUserPwd"_s, u"http://tempuri.org/SendSMS"_s,
                                   u"http://tempuri.org/setCallBackAddr"_s}));
    // The address in the WSDL must be the endpoint the simulator actually listens on.
    QCOMPARE(location, m_sim->endpoint());
    QCOMPARE(requestParameters, (QStringList{u"uc"_s, u"pwd"_s, u"callee"_s, u"cont"_s, u"msgid"_s, u"otime"_s}));
}

void tst_GatewaySim::pagesAreServed()
{
    HttpAnswer news = Get(*m_sim, u"/softnews.htm"_s);
    // The news page is declared as GB2312 text.
    QCOMPARE(news.contentType, "text/html; charset=gb2312");
    QVERIFY(news.body.contains("<br>"));

    m_sim->setUpdateText(u"Quillo\r\nversion=9.9.9.9"_s);
    QCOMPARE(Get(*m_sim, u"/download/mirel.txt"_s).body, "Quillo\r\nversion=9.9.9.9");

    // Values are read as GBK and escaped in the page.
    const HttpAnswer kf = Get(*m_sim, u"/kf.asp?agentcode=%3Cscript%3E&uid=%D5%C5%C8%FD"_s);
    QCOMPARE(kf.status, 200);
    const QString page = QString::fromUtf8(kf.body);
    // The page is read as UTF-8 here; the angle brackets sent as %3C and %3E must come back as
    // entities.
    QVERIFY2(page.contains(u"&lt;script&gt;"_s) && page.contains(u"张三"_s), qPrintable(page));
}

void tst_GatewaySim::forcedAnswersCountCalls()
{
    const QByteArray login = Envelope("<GetUserInfo xmlns=\"http://tempuri.org/\"><uc>demo</uc><pwd>demo123</pwd>"
                                      "</GetUserInfo>");
    const QByteArray action = "\"http://tempuri.org/GetUserInfo\"";
    // The last argument picks which call gets the forced answer. The second GetUserInfo call gets
    // 503 "busy" and the fault forced on the endpoint path hits the third, so calls one and four
    // are answered normally.
    m_sim->forceHttpStatus(u"GetUserInfo"_s, 503, "busy", 2);
    m_sim->forceFault(u"/service.asmx"_s, u"maintenance"_s, 3);

    QCOMPARE(Post(*m_sim, action, login).status, 200);
    const HttpAnswer second = Post(*m_sim, action, login);
    QCOMPARE(second.status, 503);
    QCOMPARE(second.body, "busy");
    const HttpAnswer third = Post(*m_sim, action, login);
    QCOMPARE(third.status, 500);
    QCOMPARE(FaultOf(third.body).value(1), u"maintenance"_s);
    QCOMPARE(Post(*m_sim, action, login).status, 200);

    m_sim->forceDrop(u"/softnews.htm"_s);
    // forceDrop closes the connection without an answer, which shows up as a transport failure
    // rather than a status.
    QCOMPARE(Get(*m_sim, u"/softnews.htm"_s).failure, HttpAnswer::Failure::Transport);
    m_sim->forceMoAnswer(u"13900000001|你好|1069|2024-01-01 10:00:00<br>"_s);
    const HttpAnswer mo = Get(*m_sim, u"/sys_port/Gateway/mo.asp?id=x&pwd=y"_s);
    // The forced reply goes out as GBK, so the two Chinese characters become four bytes.
    QCOMPARE(mo.body, QByteArray("13900000001|\xc4\xe3\xba\xc3|1069|2024-01-01 10:00:00<br>"));

    // Every request was recorded as received, the forced ones too.
    const QList<SimRequest> logins = m_sim->requests(u"GetUserInfo"_s);
    // Four logins: the two normal calls, the 503 and the fault. logins[1] is the one answered 503,
    // with its parameters and headers kept.
    QCOMPARE(logins.size(), 4);
    QCOMPARE(logins[1].parameter(u"pwd"), u"demo123"_s);
    // The header is looked up in lowercase though it was sent as SOAPAction, so the lookup does
    // not depend on the case that was sent.
    QCOMPARE(logins[1].header("soapaction"), action);
    QCOMPARE(m_sim->requests(u"/softnews.htm"_s).size(), 1);
}

void tst_GatewaySim::restartKeepsBalance()
{
    QTemporaryDir dir;
    GatewaySim::Options options;
    // Both simulators below read and write this one file.
    options.statePath = dir.filePath(u"state.json"_s);
    const QByteArray send = Envelope("<SendSMS xmlns=\"http://tempuri.org/\"><uc>demo</uc><pwd>demo123</pwd>"
                                     "<callee>13900000001,13900000002</callee><cont>hi</cont><msgid>0</msgid>"
                                     "<otime/></SendSMS>");
    {
        // This simulator is destroyed at the end of the block, before the next one loads the same
        // file.
        GatewaySim sim(options);
        QVERIFY(sim.listen());
        QCOMPARE(Post(sim, "\"http://tempuri.org/SendSMS\"", send).status, 200);
        // Two numbers of one part each cost 2 of the 1000.
        QCOMPARE(sim.account(u"demo"_s)->balance, 998);
    }
    GatewaySim restarted(options);
    QVERIFY(restarted.listen());
    QCOMPARE(restarted.account(u"demo"_s)->balance, 998);

    GatewaySim busy(options);
    // restarted already holds this port, so listen fails and errorString says why.
    QVERIFY(!busy.listen(restarted.port()));
    QVERIFY(!busy.errorString().isEmpty());
}

void tst_GatewaySim::recipientsReplyAfterDelay()
{
    m_sim->setReplyDelay(200ms);
    const QByteArray send = Envelope("<SendSMS xmlns=\"http://tempuri.org/\"><uc>demo</uc><pwd>demo123</pwd>"
                                     "<callee>13900000001</callee><cont>hi</cont><msgid>0</msgid>"
                                     "<otime></otime></SendSMS>");
    QCOMPARE(Post(*m_sim, "\"http://tempuri.org/SendSMS\"", send).status, 200);
    const QString mo = u"/sys_port/Gateway/mo.asp?id=demo&pwd=demo123"_s;
    // Right after sending nothing is due yet, so the answer is empty.
    QCOMPARE(Get(*m_sim, mo).body, QByteArray());
    // Each reply goes out once, so the answers are collected: QTRY evaluates its condition again.
    QByteArray answers;
    QTRY_VERIFY_WITH_TIMEOUT((answers += Get(*m_sim, mo).body).startsWith("13900000001|"), 5000);
    // There is one recipient, so exactly one record ending in <br> arrives over all the polls.
    QCOMPARE(answers.count("<br>"), 1);
    // Nothing is left waiting once the reply has gone out.
    QCOMPARE(m_sim->pendingReplies(u"demo"_s), 0);
}

QTEST_GUILESS_MAIN(tst_GatewaySim)
#include "tst_gateway_sim.moc"
