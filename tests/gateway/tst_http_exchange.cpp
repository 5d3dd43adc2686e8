// RunHttpCall against raw answers written byte for byte: what counts as an answer, what
// as a failure, and that every wait is bounded.

#include "gateway/http_exchange.h"
#include "support/raw_http_server.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers HttpAnswer::Failure as a metatype so a QTest data column can hold it and QFETCH can
// read it back in rawAnswers.
Q_DECLARE_METATYPE(HttpAnswer::Failure)

namespace {
// Builds a plain GET for /page with a query that carries a pwd value. Tests can then check the
// exact request line the server received, and also that failure texts leave the query out. When
// maxBodyBytes is omitted it comes from a default-constructed HttpCall, so those calls run with
// the usual cap.
HttpAnswer Get(quint16 port, std::chrono::milliseconds timeout = 10s, const QString& host = u"127.0.0.1"_s,
               qint64 maxBodyBytes = HttpCall().maxBodyBytes)
{
    HttpCall call;
    // host is inserted as given, so an IPv6 literal must arrive already in brackets, as
    // ipv6Literal passes "[::1]".
    call.url = QUrl(u"http://%1:%2/page?id=u1&pwd=secret"_s.arg(host).arg(port));
    call.timeout = timeout;
    call.maxBodyBytes = maxBodyBytes;
    return RunHttpCall(call);
}

// Holds a certificate with its private key. Both are null when making them failed, and https
// checks for that before any server starts.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

// A self-signed certificate for 127.0.0.1, made with the openssl command.
TestCertificate MakeCertificate(const QString& folder, const QString& name)
{
    const QString keyPath = folder + u'/' + name + u".key"_s;
    const QString certPath = folder + u'/' + name + u".pem"_s;
    // QProcess::execute blocks until openssl exits and returns its exit code. -nodes leaves the
    // key unencrypted so QSslKey reads it without a passphrase. The IP subjectAltName lets
    // hostname checks match a URL that names 127.0.0.1.
    const int status =
        QProcess::execute(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                                         u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                         u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, keyPath, u"-out"_s, certPath});
    QFile certFile(certPath), keyFile(keyPath);
    // A failing or missing openssl and an unreadable file all end the same way: a null certificate
    // and key, not an exception.
    if (status != 0 || !certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return TestCertificate{QSslCertificate(), QSslKey()};
    // The key is read as RSA to match the rsa:2048 passed to openssl.
    return {QSslCertificate(&certFile, QSsl::Pem), QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem)};
}
} // namespace

// QTest runs each private slot as a test case. A slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class tst_HttpExchange : public QObject
{
    Q_OBJECT

private slots:
    void rawAnswers_data();
    void rawAnswers();
    void headerFloodEndsAtTheDeadline();
    void sizeCapHolds_data();
    void sizeCapHolds();
    void failureTextsHideTheQuery();
    void ipv6Literal();
    void https();
    void lookupThatNeverAnswers();
};

void tst_HttpExchange::rawAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<HttpAnswer::Failure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    using F = HttpAnswer::Failure;
    // Content-Length 5 matches "hello" exactly, so the body ends without the server having to
    // close.
    QTest::newRow("content length") << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"_ba << F::None << 200
                                    << "hello"_ba;
    // Chunk sizes are hex: 5 covers "hello", and 6 covers " world" once the ";ext=1" extension is
    // skipped. The zero chunk and blank line end the body, which gives "hello world".
    QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"_ba
                             << F::None << 200 << "hello world"_ba;
    // The interim 100 Continue must be skipped, and only the 200 that follows it counts as the
    // answer.
    QTest::newRow("interim 1xx first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"_ba << F::None << 200
        << "ok"_ba;
    // With neither a length nor chunking, the body runs until the server closes, and everything
    // received up to then is the body.
    QTest::newRow("body ended by closing")
        << "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"_ba << F::None << 200 << "until the end"_ba;
    // A 404 is still a complete answer: failure stays None and the status and body come through
    // unchanged.
    QTest::newRow("error status is an answer")
        << "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing"_ba << F::None << 404 << "missing"_ba;
    // 100 bytes are declared but only 5 arrive before the close. A short body is a Transport
    // failure with status 0 and an empty body, never a partial answer.
    QTest::newRow("body cut short") << "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"_ba << F::Transport << 0
                                    << QByteArray();
    // Chunk size 64 is hex, so 100 bytes are expected, but only "short" follows.
    QTest::newRow("chunk cut short") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nshort"_ba
                                     << F::Transport << 0 << QByteArray();
    QTest::newRow("not http") << "SSH-2.0-OpenSSH\r\n\r\n"_ba << F::Transport << 0 << QByteArray();
    // An empty answer means the server accepts and closes without sending a byte.
    QTest::newRow("closed without answer") << QByteArray() << F::Transport << 0 << QByteArray();
}

void tst_HttpExchange::rawAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(HttpAnswer::Failure, failure);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    // RawHttpServer writes exactly these bytes. wait() after the call lets it finish, so
    // received() holds the whole request.
    RawHttpServer server(answer);
    server.start();
    const HttpAnswer result = Get(server.port(), 3s);
    server.wait();
    QVERIFY2(result.failure == failure, qPrintable(result.failureText));
    // The network stack's English stays in the log.
    QVERIFY2(!result.failureText.contains(QRegularExpression(u"[a-z]{3}"_s)), qPrintable(result.failureText));
    QCOMPARE(result.status, status);
    QCOMPARE(result.body, body);
    // The request line carries path and query unchanged, pwd included; only failure texts hide the
    // query.
    QVERIFY(server.received().startsWith("GET /page?id=u1&pwd=secret HTTP/1.1\r\n"));
}

// The network stack stops reading a flood of header lines (memory stays bounded); the call
// ends at its deadline, not seconds after it.
void tst_HttpExchange::headerFloodEndsAtTheDeadline()
{
    // The loop adds 1,000,000 lines of 8 bytes each, about 8 MB of headers after the status line.
    QByteArray flood = "HTTP/1.1 200 OK\r\n"_ba;
    for (int i = 0; i < 1000000; ++i)
        flood += "X-A: b\r\n";
    // The blank line comes only after every flood line, so the header block has an end, but only
    // far behind the flood.
    RawHttpServer server(flood + "\r\nx"_ba);
    server.start();
    QElapsedTimer timer;
    timer.start();
    const HttpAnswer result = Get(server.port(), 1s);
    const qint64 elapsed = timer.elapsed();
    server.wait();
    QCOMPARE(result.failure, HttpAnswer::Failure::TimedOut);
    // The 1500 ms bound leaves 500 ms of slack over the 1 s time-out passed to Get.
    QVERIFY2(elapsed < 1500, qPrintable(u"ended after %1 ms"_s.arg(elapsed)));
}

// The size cap holds however the body ends, also for one read until the server closes.
void tst_HttpExchange::sizeCapHolds_data()
{
    QTest::addColumn<QByteArray>("head");
    // Both heads are followed by 65536 bytes, sixteen times the 4096-byte cap passed below.
    QTest::newRow("content length") << "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n"_ba;
    // Without a Content-Length, the size is known only while reading, so the cap has to hold on
    // the running total.
    QTest::newRow("read to the close") << "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"_ba;
}

void tst_HttpExchange::sizeCapHolds()
{
    QFETCH(QByteArray, head);
    RawHttpServer server(head + QByteArray(65536, 'x'));
    server.start();
    const HttpAnswer result = Get(server.port(), 3s, u"127.0.0.1"_s, 4096);
    server.wait();
    QVERIFY2(result.failure == HttpAnswer::Failure::TooLarge, qPrintable(result.failureText));
    // A capped answer keeps no partial body.
    QVERIFY(result.body.isEmpty());
}

void tst_HttpExchange::failureTextsHideTheQuery()
{
    // A listener bound to localhost gets a free port. The port closes when probe leaves the block,
    // so connecting to it afterwards is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const HttpAnswer refused = Get(closedPort);
    QCOMPARE(refused.failure, HttpAnswer::Failure::Transport);
    // The exact wording is compared, so any change to this Chinese text fails the test.
    QCOMPARE(refused.failureText, u"无法与网关通信：连接被拒绝（网关没有在这个地址上提供服务）"_s);
    QVERIFY2(!refused.failureText.contains(u"secret"_s), qPrintable(refused.failureText));

    HttpCall invalid;
    // The ftp scheme is refused as a Transport failure, and that text must not carry the query
    // either.
    invalid.url = QUrl(u"ftp://127.0.0.1/x?pwd=secret"_s);
    const HttpAnswer refusedScheme = RunHttpCall(invalid);
    QCOMPARE(refusedScheme.failure, HttpAnswer::Failure::Transport);
    QVERIFY2(!refusedScheme.failureText.contains(u"secret"_s), qPrintable(refusedScheme.failureText));
}

void tst_HttpExchange::ipv6Literal()
{
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"_ba,
                         QHostAddress(QHostAddress::LocalHostIPv6));
    // If binding to ::1 failed, the test is skipped rather than failed.
    if (!server.isListening())
        QSKIP("this machine has no IPv6 loopback");
    server.start();
    const HttpAnswer answer = Get(server.port(), 10s, u"[::1]"_s);
    server.wait();
    QCOMPARE(answer.body, "v6"_ba);
    // The Host header keeps the brackets and adds the port; %1 is replaced by the decimal port, so
    // port 40000 gives "Host: [::1]:40000". If the check fails, the raw request is printed.
    QVERIFY2(server.received().contains("\r\nHost: [::1]:%1\r\n"_ba.replace("%1", QByteArray::number(server.port()))),
             server.received().constData());
}

void tst_HttpExchange::https()
{
    // The folder and the key and certificate files in it are removed when folder goes out of
    // scope.
    QTemporaryDir folder;
    const TestCertificate trusted = MakeCertificate(folder.path(), u"trusted"_s);
    const TestCertificate stranger = MakeCertificate(folder.path(), u"stranger"_s);
    // Only the trusted certificate and the stranger's key are checked; a null in either means
    // openssl did not run through.
    QVERIFY2(!trusted.certificate.isNull() && !stranger.key.isNull(), "openssl could not make test certificates");

    // Adding the trusted certificate to the process-wide default configuration makes RunHttpCall
    // accept it. The stranger is self-signed and never added, so its handshake has to fail. The
    // default stays changed for the rest of the process.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(trusted.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);

    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure"_ba;
    // The same answer is served once per certificate, so trust is the only thing that differs.
    for (const TestCertificate* certificate : {&trusted, &stranger}) {
        RawHttpServer server(ok);
        server.useTls(certificate->certificate, certificate->key);
        server.start();
        HttpCall call;
        call.url = QUrl(u"https://127.0.0.1:%1/page"_s.arg(server.port()));
        call.timeout = 10s;
        const HttpAnswer answer = RunHttpCall(call);
        server.wait();
        if (certificate == &trusted) {
            QVERIFY2(answer.ok(), qPrintable(answer.failureText));
            QCOMPARE(answer.body, "secure"_ba);
        } else {
            // An untrusted certificate ends the call as Transport with no body, even though the
            // server sends a valid answer.
            QCOMPARE(answer.failure, HttpAnswer::Failure::Transport);
            QVERIFY(answer.body.isEmpty());
        }
    }
}

// Runs only where tests/support/with_silent_resolver.sh has given the test a network of its
// own whose name server (this test, on 127.0.0.1:53) takes questions and never answers.
void tst_HttpExchange::lookupThatNeverAnswers()
{
    if (qEnvironmentVariableIsEmpty("QUILLO_TEST_SILENT_RESOLVER"))
        QSKIP("needs the silent name server set up by with_silent_resolver.sh");
    QUdpSocket silentServer;
    // Port 53 is bound here and never read, so every lookup question that arrives goes unanswered.
    QVERIFY2(silentServer.bind(QHostAddress::LocalHost, 53), qPrintable(silentServer.errorString()));

    HttpCall call;
    call.url = QUrl(u"http://gateway.quillo.test/service.asmx"_s);
    call.timeout = 1s;
    QElapsedTimer timer;
    timer.start();
    const HttpAnswer timedOut = RunHttpCall(call);
    QCOMPARE(timedOut.failure, HttpAnswer::Failure::TimedOut);
    // 4000 ms is slack over the 1 s time-out, to show the lookup itself is bounded by the call's
    // deadline.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(silentServer.hasPendingDatagrams()); // the question did reach the name server

    // With a 60 s time-out, only the interruption can end this call within the 2000 ms checked
    // below.
    call.timeout = 60s;
    call.url = QUrl(u"http://other.quillo.test/"_s);
    HttpAnswer stopped;
    // The worker writes stopped and the main thread reads it only after wait() returns.
    std::unique_ptr<QThread> worker(QThread::create([&] { stopped = RunHttpCall(call); }));
    worker->start();
    // Time for the worker to reach the lookup; the stop must end it there.
    QTest::qWait(300);
    timer.restart();
    // Interruption is requested on the worker's QThread; RunHttpCall has to notice it while it is
    // still inside the lookup.
    worker->requestInterruption();
    QVERIFY(worker->wait(10000));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // A stopped call reports Transport, not TimedOut.
    QCOMPARE(stopped.failure, HttpAnswer::Failure::Transport);
}

// Creates a QCoreApplication without GUI. The .moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(tst_HttpExchange)
#include "tst_http_exchange.moc"
