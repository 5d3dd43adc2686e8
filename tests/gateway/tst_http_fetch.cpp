// HttpGetText, HttpPostText and the gateway URLs.

#include "common/text.h"
#include "gateway/gateway_error.h"
#include "gateway/http_fetch.h"
#include "gateway_sim.h"
#include "support/raw_http_server.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Every test gets a fresh GatewaySim whose installConfig is made current, so URL helpers such as
// NewsUrl and RepliesUrl point at it.
class tst_HttpFetch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gatewayUrl_data();
    void gatewayUrl();
    void endpointsFollowInstallConfig();
    void postRequestOnTheWire();
    void getText_data();
    void getText();
    void getNeverFails();
    void stoppedThreadEndsItsCall();
    void postText_data();
    void postText();
    void repliesOfAcceptedMessage();

private:
    // Created in init and destroyed in cleanup, once per test function.
    std::unique_ptr<GatewaySim> m_sim;
};

void tst_HttpFetch::init()
{
    // A new instance per test keeps forced answers and queued replies from leaking into the next
    // test.
    m_sim = std::make_unique<GatewaySim>();
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    // InstallConfig::setCurrent is process-wide; the URL helpers read it at each call.
    InstallConfig::setCurrent(m_sim->installConfig());
}

void tst_HttpFetch::cleanup()
{
    m_sim.reset();
    // Restores the defaults so the next test starts from a known config; init then sets it again.
    InstallConfig::setCurrent(InstallConfig::defaults());
}

void tst_HttpFetch::gatewayUrl_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    // Keys and values alternate in one list; a trailing key without a value is dropped by the loop
    // in gatewayUrl.
    QTest::addColumn<QStringList>("query"); // key, value, key, value ...
    QTest::addColumn<QString>("expected");

    QTest::newRow("no query") << u"http://gw.example:8080"_s << u"/softnews.htm"_s << QStringList{}
                              << u"http://gw.example:8080/softnews.htm"_s;
    // The host ends in "/" and the path starts with one, yet the result has a single slash. Each
    // GBK byte is percent-encoded, so two characters give four %XX groups.
    QTest::newRow("keys in order, gbk values") << u"http://gw.example/"_s << u"/sys_port/Gateway/mo.asp"_s
                                               << QStringList{u"id"_s, u"张三"_s, u"pwd"_s, u"a1"_s}
                                               << u"http://gw.example/sys_port/Gateway/mo.asp?id=%D5%C5%C8%FD&pwd=a1"_s;
    QTest::newRow("reserved characters encoded")
        << u"gw.example"_s << u"kf.asp"_s << QStringList{u"uid"_s, u"a&b=c d+e/%~._-"_s, u"agentcode"_s, QString()}
        << u"http://gw.example/kf.asp?uid=a%26b%3Dc%20d%2Be%2F%25~._-&agentcode="_s;
    // 丂 is 0x81 0x40 in GBK: its second byte is "@", which must be encoded too.
    QTest::newRow("gbk trail byte in ascii range")
        << u"http://h"_s << u"/p"_s << QStringList{u"k"_s, u"丂"_s} << u"http://h/p?k=%81%40"_s;
}

void tst_HttpFetch::gatewayUrl()
{
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(QString, expected);
    QList<std::pair<QString, QString>> pairs;
    // i + 1 < size stops before a lone trailing key, so query[i + 1] never reads past the end.
    for (qsizetype i = 0; i + 1 < query.size(); i += 2)
        pairs.append({query[i], query[i + 1]});
    QCOMPARE(GatewayUrl(host, path, pairs), expected);
}

void tst_HttpFetch::endpointsFollowInstallConfig()
{
    // Only the hosts change, which shows each URL reads its own field: news and replies use
    // httpHost, update info uses downloadHost, customer service uses serviceHost.
    InstallConfig config = InstallConfig::defaults();
    config.httpHost = u"http://gw.example"_s;
    config.downloadHost = u"http://dl.example"_s;
    config.serviceHost = u"http://kf.example"_s;
    InstallConfig::setCurrent(config);
    QCOMPARE(NewsUrl(), u"http://gw.example/softnews.htm"_s);
    QCOMPARE(UpdateInfoUrl(), u"http://dl.example/download/mirel.txt"_s);
    // The spaces and tab around id and password are trimmed before encoding.
    QCOMPARE(RepliesUrl(u" 张三 "_s, u"\tpw "_s),
             u"http://gw.example/sys_port/Gateway/mo.asp?id=%D5%C5%C8%FD&pwd=pw"_s);
    // The query is agentcode then uid, the reverse of the argument order.
    QCOMPARE(CustomerServiceUrl(u"pelta"_s, u"demo"_s), u"http://kf.example/kf.asp?agentcode=pelta&uid=demo"_s);
}

void tst_HttpFetch::postRequestOnTheWire()
{
    // Captures the exact bytes HttpPostText sends; only httpHost is redirected to it below.
    RawHttpServer capture("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    capture.start();
    InstallConfig config = m_sim->installConfig();
    config.httpHost = u"http://127.0.0.1:%1"_s.arg(capture.port());
    InstallConfig::setCurrent(config);

    // The password's first character is GBK 0x81 0x40, so the query carries "%81%40pw".
    QCOMPARE(HttpPostText(RepliesUrl(u"张三"_s, u"丂pw"_s)), u"ok"_s);
    capture.wait();
    const QByteArray request = capture.received();
    const QList<QByteArray> lines = request.split('\n');
    QCOMPARE(lines.value(0).trimmed(), "POST /sys_port/Gateway/mo.asp?id=%D5%C5%C8%FD&pwd=%81%40pw HTTP/1.1");
    // Header names are case-insensitive in HTTP, so the request is lowercased before comparing;
    // this lowercases the user-agent value as well.
    const QByteArray lower = request.toLower();
    QVERIFY(lower.contains("\r\ncontent-type: application/x-www-form-urlencoded\r\n"));
    // Parameters travel only in the query; the POST body is empty, and the request ends right
    // after the blank line.
    QVERIFY(lower.contains("\r\ncontent-length: 0\r\n"));
    QVERIFY(lower.contains("\r\nconnection: close\r\n"));
    QVERIFY(lower.contains("\r\nuser-agent: mozilla/3.0 (compatible; quillo http client)\r\n"));
    QVERIFY(request.endsWith("\r\n\r\n"));

    // The stand-in reads the same bytes back as the account id.
    InstallConfig::setCurrent(m_sim->installConfig());
    // Account and reply are set under the same characters, so the answer below starts with the
    // queued reply only if m_sim decoded the GBK bytes back to those characters.
    m_sim->setAccount(u"张三"_s, u"丂pw"_s, 10);
    m_sim->queueReply(u"张三"_s, u"13900000001"_s, u"你好"_s);
    QVERIFY(HttpPostText(RepliesUrl(u"张三"_s, u"丂pw"_s)).startsWith(u"13900000001|你好|"_s));
}

void tst_HttpFetch::getText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // Leading and trailing whitespace and the trailing 0x01 control byte are stripped, leaving
    // "news".
    QTest::newRow("trimmed") << 200 << QByteArray("text/plain; charset=utf-8") << QByteArray("\r\n\t news \r\n\x01")
                             << u"news"_s;
    QTest::newRow("only blanks") << 200 << QByteArray("text/plain") << QByteArray(" \r\n\r\n\t ") << QString();
    // Any status other than 200 gives an empty string, whatever the body, including a 204.
    QTest::newRow("404 with body") << 404 << QByteArray("text/html") << QByteArray("<html>Not Found</html>")
                                   << QString();
    QTest::newRow("204 is not 200") << 204 << QByteArray("text/plain") << QByteArray() << QString();
    QTest::newRow("500") << 500 << QByteArray("text/plain") << QByteArray("error") << QString();
    // A declared GB2312 is read as GBK, so a character that exists only in GBK still decodes.
    QTest::newRow("declared gb2312 with gbk-only character")
        << 200 << QByteArray("text/html; charset=GB2312") << ToGbk(u"新闻<br>丂镕") << u"新闻<br>丂镕"_s;
    // Quotes around the charset value are removed before the name is looked up.
    QTest::newRow("declared quoted utf-8")
        << 200 << QByteArray("text/html; charset=\"UTF-8\"") << u"最新消息"_s.toUtf8() << u"最新消息"_s;
    // Without a declared charset, both UTF-8 and GBK bodies must decode correctly, so the bytes
    // themselves decide.
    QTest::newRow("undeclared utf-8") << 200 << QByteArray("text/plain") << u"version=4.2.0.0 版本"_s.toUtf8()
                                      << u"version=4.2.0.0 版本"_s;
    QTest::newRow("undeclared gbk") << 200 << QByteArray("text/plain") << ToGbk(u"升级信息") << u"升级信息"_s;
    // Seven bytes: a byte-order mark, one whole unit, then a surrogate pair cut short. The
    // expected text keeps "A" and turns the cut pair into a single replacement character.
    QTest::newRow("UTF-16 cut inside a pair")
        << 200 << QByteArray("text/plain") << QByteArray("\xfe\xff\x00\x41\xd8\x62\x0e", 7) << u"A\ufffd"_s;
    // An unknown charset name is ignored, and the GBK body still decodes.
    QTest::newRow("unknown charset falls back")
        << 200 << QByteArray("text/plain; charset=x-nonsense") << ToGbk(u"消息") << u"消息"_s;
}

void tst_HttpFetch::getText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // m_sim answers /softnews.htm with exactly this status, content type and body.
    m_sim->forceRaw(u"/softnews.htm"_s, status, contentType, body);
    QCOMPARE(HttpGetText(NewsUrl()), expected);
}

void tst_HttpFetch::getNeverFails()
{
    // Redirections are followed.
    m_sim->forceRedirect(u"/download/mirel.txt"_s, m_sim->baseUrl() + u"/softnews.htm"_s);
    m_sim->setNewsText(u"  redirected  "_s);
    QCOMPARE(HttpGetText(UpdateInfoUrl()), u"redirected"_s);

    // The failures below — a dropped connection, a 40 MB body, a URL without a host, text that is
    // no URL — each give an empty string, never an exception.
    m_sim->forceDrop(u"/softnews.htm"_s);
    QCOMPARE(HttpGetText(NewsUrl()), QString());
    m_sim->forceRaw(u"/softnews.htm"_s, 200, "text/plain", QByteArray(40 * 1024 * 1024, 'x'));
    QCOMPARE(HttpGetText(NewsUrl()), QString());
    QCOMPARE(HttpGetText(u"http://"_s), QString());
    QCOMPARE(HttpGetText(u"not a url at all"_s), QString());

    m_sim->forceHang(u"/softnews.htm"_s);
    QElapsedTimer timer;
    timer.start();
    // Overrides the time-out with 300 ms against a path that never answers; the 5000 ms bound is
    // slack for slow machines.
    QCOMPARE(HttpGetText(NewsUrl(), 300ms), QString());
    QVERIFY(timer.elapsed() < 5000);
}

void tst_HttpFetch::stoppedThreadEndsItsCall()
{
    // A worker asked to stop (the program ending) must not sit out a 60 s time-out.
    m_sim->forceHang(u"/softnews.htm"_s);
    QString result = u"not yet"_s;
    // The worker writes result, and the main thread reads it only after wait() returns.
    std::unique_ptr<QThread> worker(QThread::create([&result] { result = HttpGetText(NewsUrl()); }));
    worker->start();
    // QTRY_COMPARE spins the event loop until m_sim has logged the request, so the stop arrives
    // while the call waits for an answer, not before it is sent.
    QTRY_COMPARE(m_sim->requests(u"/softnews.htm"_s).size(), 1);
    QElapsedTimer timer;
    timer.start();
    worker->requestInterruption();
    QVERIFY(worker->wait(10000));
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()))); // the time-out is 60 s
    // A stopped call gives an empty string, like every other failed get.
    QCOMPARE(result, QString());
}

void tst_HttpFetch::postText_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // the text, or a piece of the error
    QTest::addColumn<bool>("fails");

    // The leading space and the trailing "<br>\r\n" must survive: unlike HttpGetText, HttpPostText
    // does not trim.
    QTest::newRow("gbk kept as it comes")
        << u"ok"_s << u" 13900000001|好的|1069|2024-01-01 10:00:00<br>\r\n"_s << false;
    // 201 passing shows success is not limited to 200.
    QTest::newRow("201 is success") << u"201"_s << u"created"_s << false;
    // Failing rows are matched on a piece of the GatewayError message: the HTTP status, the
    // broken-connection text, the time unit for a time-out, or "MB" for an oversized body.
    QTest::newRow("500") << u"500"_s << u"HTTP 500"_s << true;
    QTest::newRow("404") << u"404"_s << u"HTTP 404"_s << true;
    // Unlike HttpGetText, HttpPostText does not follow a 302 and reports it as an error.
    QTest::newRow("redirect is not followed") << u"302"_s << u"HTTP 302"_s << true;
    QTest::newRow("dropped") << u"drop"_s << u"无法与网关通信"_s << true;
    QTest::newRow("silent") << u"hang"_s << u"毫秒"_s << true;
    QTest::newRow("too large") << u"huge"_s << u"MB"_s << true;
}

void tst_HttpFetch::postText()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(bool, fails);
    const QString target = u"/sys_port/Gateway/mo.asp"_s;
    // kind decides how m_sim answers the target path; for "ok" the expected text itself is the
    // forced answer.
    if (kind == u"ok")
        m_sim->forceMoAnswer(expected);
    else if (kind == u"201")
        m_sim->forceRaw(target, 201, "text/plain", "created");
    else if (kind == u"500")
        m_sim->forceHttpStatus(target, 500, "<html>error</html>");
    else if (kind == u"404")
        m_sim->forceHttpStatus(target, 404, "<html>missing</html>");
    else if (kind == u"302")
        m_sim->forceRedirect(target, m_sim->baseUrl() + u"/softnews.htm"_s);
    else if (kind == u"drop")
        m_sim->forceDrop(target);
    else if (kind == u"hang")
        m_sim->forceHang(target);
    else if (kind == u"huge")
        m_sim->forceRaw(target, 200, "text/plain", QByteArray(20 * 1024 * 1024, '|'));

    // A row passes when text returns and the row does not fail, or when a GatewayError is thrown
    // and it does; any other exception fails the test.
    try {
        // Short enough for the silent server; the 20 MB answer needs longer on a slow (sanitizer) build.
        const QString text = HttpPostText(RepliesUrl(u"demo"_s, u"demo123"_s), kind == u"huge" ? 20s : 500ms);
        QVERIFY2(!fails, qPrintable(text));
        QCOMPARE(text, expected);
    } catch (const GatewayError& error) {
        QVERIFY2(fails, qPrintable(error.message()));
        QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
    }
}

void tst_HttpFetch::repliesOfAcceptedMessage()
{
    // With zero delay, queued replies can be fetched immediately.
    m_sim->setReplyDelay(0ms);
    m_sim->setAccount(u"acct"_s, u"pw"_s, 10);
    // In the answer, the space in the text shows up as "^", and the time is written as 2024-05-01
    // 08:30:00.
    m_sim->queueReply(u"acct"_s, u"13900000009"_s, u"回复 带空格"_s, u"106901"_s,
                      QDateTime(QDate(2024, 5, 1), QTime(8, 30)));
    // A reply for another account stays queued, as pendingReplies confirms at the end.
    m_sim->queueReply(u"other"_s, u"13900000008"_s, u"not mine"_s);

    const QString answer = HttpPostText(RepliesUrl(u"acct"_s, u"pw"_s));
    QCOMPARE(answer, u"13900000009|回复^带空格|106901|2024-05-01 08:30:00<br>\r\n"_s);
    QCOMPARE(HttpPostText(RepliesUrl(u"acct"_s, u"pw"_s)), QString()); // each reply once
    // A wrong password comes back as the text "-03", not as an exception.
    QCOMPARE(HttpPostText(RepliesUrl(u"acct"_s, u"wrong"_s)), u"-03"_s);
    QCOMPARE(m_sim->pendingReplies(u"other"_s), 1);
}

// Creates a QCoreApplication without GUI; the .moc include is needed for the Q_OBJECT class
// declared in this .cpp.
QTEST_GUILESS_MAIN(tst_HttpFetch)
#include "tst_http_fetch.moc"
