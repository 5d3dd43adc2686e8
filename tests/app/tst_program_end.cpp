// The program's end: closing the log-in window while a log-in waits for a gateway (or a name
// server) that never answers ends the process at once, so a new start is not refused.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace Qt::StringLiterals;

class TestProgramEnd : public QObject
{
    Q_OBJECT

    // The program in a folder of its own, with the installation's gateway at `host`; the log-in
    // starts at once. Once `waiting` signals, the log-in window is closed; the process must end
    // within a second of that.
    template <typename Sender, typename Signal>
    void closeWhileLoginWaits(const QString& host, Sender* waiting, Signal signal)
    {
        QTemporaryDir folder;
        QTemporaryDir runtime;
        const QString program = folder.filePath(u"quillo"_s);
        QVERIFY(QFile::copy(QStringLiteral(QUILLO_LOGIN_CLOSE_PROGRAM), program));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
        QFile config(folder.filePath(u"install.ini"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            u"[gateway]\nendpoint=http://%1/service.asmx\ndownload_host=http://127.0.0.1:9\n"_s.arg(host).toUtf8());
        config.close();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        QElapsedTimer sinceClose;
        connect(waiting, signal, &process, [&process, &sinceClose] {
            if (!sinceClose.isValid()) {
                sinceClose.start();
                process.write("close\n");
            }
        });
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sinceClose.isValid(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
        const qint64 ended = sinceClose.elapsed();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().contains("closing"));
        QVERIFY2(ended < 1000, qPrintable(u"ended %1 ms after the close"_s.arg(ended)));
    }

private slots:
    void gatewayNeverAnswers()
    {
        QTcpServer gateway; // takes the connection and never answers
        QVERIFY(gateway.listen(QHostAddress::LocalHost));
        closeWhileLoginWaits(u"127.0.0.1:%1"_s.arg(gateway.serverPort()), &gateway, &QTcpServer::newConnection);
    }

    // Runs only where tests/support/with_silent_resolver.sh has given the test a network of its
    // own whose name server (this test, on 127.0.0.1:53) takes questions and never answers.
    void nameServerNeverAnswers()
    {
        if (qEnvironmentVariableIsEmpty("QUILLO_TEST_SILENT_RESOLVER"))
            QSKIP("needs the silent name server set up by with_silent_resolver.sh");
        QUdpSocket nameServer;
        QVERIFY2(nameServer.bind(QHostAddress::LocalHost, 53), qPrintable(nameServer.errorString()));
        closeWhileLoginWaits(u"gateway.quillo.test"_s, &nameServer, &QUdpSocket::readyRead);
    }
};

QTEST_GUILESS_MAIN(TestProgramEnd)
#include "tst_program_end.moc"
