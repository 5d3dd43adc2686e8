// `quillo send`: the real program run from a shell against the stand-in gateway, its exit
// codes, its refusal beside another sender, and a run killed and started again.

#include "common/file_lock.h"
#include "gateway_sim.h"
#include "send/send_plan_store.h"
#include "store/store_fixture.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds n distinct 11-digit numbers counting up from 13500000000. For example, n = 3 gives
// 13500000000, 13500000001 and 13500000002.
QStringList Numbers(int n)
{
    QStringList numbers;
    for (int i = 0; i < n; ++i)
        numbers.append(QString::number(13'500'000'000LL + i));
    return numbers;
}

} // namespace

class TestSendCommand : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewaySim> m_sim;
    std::unique_ptr<QTemporaryDir> m_folder;

    // Every path used by the child process lives in this per-test folder.
    QString file(const QString& name) const { return m_folder->filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Starts "quillo send" with the given arguments and returns before the process finishes. The
    // password reaches the program through QUILLO_PASSWORD rather than the command line. Standard
    // input is written and closed only when input is non-null. With the default empty QByteArray,
    // which is null, standard input stays open and unwritten.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& password = u"pw"_s,
                                    const QByteArray& input = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The display variables are removed so the send command has to run with no window system
        // available.
        env.remove(u"DISPLAY"_s); // no display needed
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.insert(u"QUILLO_PASSWORD"_s, password);
        process->setProcessEnvironment(env);
        // The working directory is the program folder, so the relative list file names in the test
        // rows resolve inside it.
        process->setWorkingDirectory(m_folder->path());
        process->start(file(u"quillo"_s), QStringList{u"send"_s} + arguments);
        if (!input.isNull()) {
            process->write(input);
            process->closeWriteChannel();
        }
        return process;
    }

    // Counts how many times each number was sent, across all SendSMS requests. Each request's
    // callee parameter is a comma-separated list, and empty pieces are skipped. A count above 1
    // means the number went out twice.
    QHash<QString, int> received() const
    {
        QHash<QString, int> out;
        for (const SimRequest& request : m_sim->requests(u"SendSMS"_s)) {
            for (const QString& n : request.parameter(u"callee").split(u',', Qt::SkipEmptyParts))
                ++out[n];
        }
        return out;
    }

private slots:
    // Each test gets its own gateway, account and program folder. The sends of one test therefore
    // cannot be seen by another.
    void init()
    {
        GatewaySim::Options options;
        options.replyEvery = 0;
        m_sim = std::make_unique<GatewaySim>(options);
        QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
        m_sim->setAccount(u"acct"_s, u"pw"_s, 100'000);
        // A program folder of its own, which is its data folder too: the program, its
        // installation pointing at the stand-in, the last log-in's account, an empty database.
        m_folder = std::make_unique<QTemporaryDir>();
        // The built program is copied into the temporary folder and given owner execute
        // permission, because the copy may not keep it.
        QVERIFY(QFile::copy(QStringLiteral(QUILLO_PROGRAM), file(u"quillo"_s)));
        QFile::setPermissions(file(u"quillo"_s), QFile::permissions(file(u"quillo"_s)) | QFile::ExeOwner);
        const QString base = m_sim->baseUrl();
        // All three hosts point at m_sim's base URL, so downloads and services also reach it.
        write(u"install.ini"_s, u"[gateway]\nendpoint=%1\nhttp_host=%2\ndownload_host=%2\nservice_host=%2\n"_s
                                    .arg(m_sim->endpoint(), base)
                                    .toUtf8());
        // The last log-in's account is acct. For that reason the unknown-account row has to name
        // another user with --user.
        write(u"pelta.ini"_s, "[login]\r\nuid=acct\r\n");
        CreateDatabaseFile(file(u"db.db"_s), kTestPassword);
        write(u"three.txt"_s, Numbers(3).join(u"\r\n"_s).toUtf8());
        // 10,001 numbers give more than one SendSMS call, so tests on batches and restarts have
        // something to split.
        write(u"many.txt"_s, Numbers(10'001).join(u"\r\n"_s).toUtf8());
    }
    void cleanup()
    {
        // The folder is removed before the gateway is destroyed.
        m_folder.reset();
        m_sim.reset();
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("force"); // the stand-in's answer to a call
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("calls");

        const QStringList three{u"--to"_s, u"three.txt"_s, u"--text"_s, u"您好"_s};
        const QStringList many{u"--to"_s, u"many.txt"_s, u"--text"_s, u"您好"_s};
        QTest::newRow("all sent") << three << u"pw"_s << QString() << 0 << 1;
        // With the forced fault on this list, m_sim sees 3 SendSMS calls and the program exits
        // with 1.
        QTest::newRow("a batch not taken") << many << u"pw"_s << u"fault 2"_s << 1 << 3;
        // The gateway's refusal ends the run after one call, with exit code 2.
        QTest::newRow("refused by the gateway") << three << u"pw"_s << u"-01 1"_s << 2 << 1;
        // Rows with exit code 3 fail on the text or the list before any call is made. A text of
        // one space counts as no text.
        QTest::newRow("no text") << QStringList{u"--to"_s, u"three.txt"_s, u"--text"_s, u" "_s} << u"pw"_s << QString()
                                 << 3 << 0;
        QTest::newRow("no list") << QStringList{u"--text"_s, u"您好"_s} << u"pw"_s << QString() << 3 << 0;
        QTest::newRow("list file missing")
            << QStringList{u"--to"_s, u"nothing.txt"_s, u"--text"_s, u"您好"_s} << u"pw"_s << QString() << 3 << 0;
        // Rows with exit code 4 fail at log-in and make no SendSMS call.
        QTest::newRow("wrong password") << three << u"wrong"_s << QString() << 4 << 0;
        QTest::newRow("unknown account") << three + QStringList{u"--user"_s, u"nobody"_s} << u"pw"_s << QString() << 4
                                         << 0;
    }
    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, password);
        QFETCH(QString, force);
        // The force string is parsed by the test. For "fault 2", a forced fault on SendSMS is set
        // with the last character's digit, 2. For "-01 1", forceResult receives the first three
        // characters "-01" and the digit 1. An empty string forces nothing.
        if (force.startsWith(u"fault"_s))
            m_sim->forceFault(u"SendSMS"_s, u"Server was unable to process request."_s, force.back().digitValue());
        else if (!force.isEmpty())
            m_sim->forceResult(u"SendSMS"_s, force.first(3), force.back().digitValue());
        auto process = start(arguments, password);
        QVERIFY(process->waitForFinished(60'000));
        QFETCH(int, exitCode);
        // If the exit code is wrong, the program's combined output is printed.
        QVERIFY2(process->exitCode() == exitCode,
                 qPrintable(QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError())));
        QFETCH(int, calls);
        QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), calls);
    }

    void listFromStandardInput()
    {
        // "-" reads the list from standard input. One line with two comma-separated numbers is
        // sent as one batch of 2.
        auto process = start({u"--to"_s, u"-"_s, u"--text"_s, u"您好"_s}, u"pw"_s, "13900000001,13900000002\n");
        QVERIFY(process->waitForFinished(30'000));
        QCOMPARE(process->exitCode(), 0);
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        QVERIFY2(out.contains(u"第[ 1 ]次..[ 2 ]条。提交成功!"_s), qPrintable(out));
        QVERIFY2(out.contains(u"合计：提交成功 2 个号码"_s), qPrintable(out));
        QCOMPARE(received().size(), 2);
    }

    // While the desktop program (or another script) holds the database's send lock, nothing
    // is sent.
    void refusedBesideAnotherSender()
    {
        // The lock is taken on the path SendPlanStore derives from db.db, the same lock the
        // program tries. Exit code 5 and no SendSMS call show that it refuses to send.
        FileLock desktop(SendPlanStore::SendLockPath(file(u"db.db"_s)));
        QCOMPARE(desktop.tryAcquire(), FileLock::State::Acquired);
        auto process = start({u"--to"_s, u"three.txt"_s, u"--text"_s, u"您好"_s});
        QVERIFY(process->waitForFinished(30'000));
        QCOMPARE(process->exitCode(), 5);
        QVERIFY(QString::fromUtf8(process->readAllStandardError()).contains(u"正在用这个数据文件夹发送短信"_s));
        QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 0);
    }

    // Killed after its first batch and run again with the same list and text: only the rest
    // goes out, every number once.
    void killedAndRunAgain()
    {
        // Running twice with identical arguments is what lets the second run find and continue the
        // unfinished task.
        const QStringList arguments{u"--to"_s, u"many.txt"_s, u"--text"_s, u"您好"_s};
        auto first = start(arguments);
        QVERIFY(first->waitForStarted());
        // Two conditions are waited for in order. First, the first batch must have reached the
        // gateway. Second, its row must be in the send table. Killing the process between the two
        // would leave a batch sent but unrecorded.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->requests(u"SendSMS"_s).size(), 1, 30'000);
        {
            // In the pause after batch 1 once its record is kept.
            Database db(file(u"db.db"_s), kTestPassword);
            QTRY_COMPARE_WITH_TIMEOUT(db.scalar(u"SELECT count(*) FROM send"_s).toInt(), 1, 30'000);
        }
        // kill stops the process without any clean-up of its own, as a crash would.
        first->kill();
        QVERIFY(first->waitForFinished(10'000));

        auto second = start(arguments);
        QVERIFY(second->waitForFinished(60'000));
        const QString out = QString::fromUtf8(second->readAllStandardOutput());
        QVERIFY2(second->exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(u"继续上次未完成的发送任务"_s), qPrintable(out));
        const QHash<QString, int> sent = received();
        // All 10,001 numbers arrive, and the check that follows requires each of them exactly once
        // across both runs.
        QCOMPARE(sent.size(), 10'001);
        QVERIFY(std::ranges::all_of(sent, [](int times) { return times == 1; }));
    }
};

QTEST_GUILESS_MAIN(TestSendCommand)
#include "tst_send_command.moc"
