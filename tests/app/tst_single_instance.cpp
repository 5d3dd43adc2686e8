// The single-instance lock, in this process and with the real program as a second process.

#include "app/single_instance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QFileInfo>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QTemporaryDir> m_programFolder;
    QString m_program;

    // The program built for this test (its message boxes are written to standard output),
    // copied into a folder of its own so that the files it makes
    // (settings, database) land there and not in the build tree.
    QProcess* startProgram(QObject* parent)
    {
        auto* process = new QProcess(parent);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime->path());
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_programFolder->path());
        process->start(m_program, {});
        return process;
    }

    static SingleInstanceLock::State probe()
    {
        SingleInstanceLock lock(u"RirEdor2"_s);
        return lock.tryAcquire();
    }

private slots:
    void init()
    {
        // A runtime folder of our own: a Quillo the developer is running does not count.
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
        m_programFolder = std::make_unique<QTemporaryDir>();
        m_program = m_programFolder->filePath(u"quillo"_s);
        QVERIFY(QFile::copy(QStringLiteral(QUILLO_PROGRAM), m_program));
        QFile::setPermissions(m_program, QFile::permissions(m_program) | QFile::ExeOwner);
        // The installation points at a port where no gateway listens.
        QFile config(m_programFolder->filePath(u"install.ini"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[gateway]\nendpoint=http://127.0.0.1:9/service.asmx\nhttp_host=http://127.0.0.1:9\n"
                     "download_host=http://127.0.0.1:9\nservice_host=http://127.0.0.1:9\n");
    }

    void inProcess()
    {
        auto first = std::make_unique<SingleInstanceLock>(u"RirEdor2"_s);
        QCOMPARE(first->tryAcquire(), SingleInstanceLock::State::Acquired);
        QVERIFY(first->filePath().startsWith(m_runtime->path()));
        QCOMPARE(probe(), SingleInstanceLock::State::HeldElsewhere);
        // Another name is another lock.
        SingleInstanceLock other(u"Other"_s);
        QCOMPARE(other.tryAcquire(), SingleInstanceLock::State::Acquired);
        first.reset();
        QCOMPARE(probe(), SingleInstanceLock::State::Acquired);
    }

    // A lock file that another user made in the folder could keep this program from ever
    // starting: it is refused and the lock lives in a private folder of this user.
    void strangersLockFileIsRefused()
    {
        const QString path = SingleInstanceLock::lockFilePath(u"RirEdor2"_s);
        QFile stranger(path);
        QVERIFY(stranger.open(QIODevice::WriteOnly));
        stranger.close();
        if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            QSKIP("only root can give a file to another user here");

        SingleInstanceLock first(u"RirEdor2"_s);
        QCOMPARE(first.tryAcquire(), SingleInstanceLock::State::Acquired);
        QVERIFY(first.filePath() != path);
        QCOMPARE(QFileInfo(first.filePath()).ownerId(), ::getuid());
        QCOMPARE(probe(), SingleInstanceLock::State::HeldElsewhere);
    }

    // While one copy runs a second one says so and ends with 0; the first runs on, and
    // once it is killed (no clean-up at all) the lock is free again.
    void secondProcess()
    {
        QProcess* first = startProgram(this);
        QVERIFY(first->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(probe(), SingleInstanceLock::State::HeldElsewhere, 20000);

        QProcess* second = startProgram(this);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), u"温馨提示|软件正在运行！"_s);

        QCOMPARE(first->state(), QProcess::Running);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(probe(), SingleInstanceLock::State::Acquired);
    }

    void lockHeldByAnotherProcessOnly()
    {
        SingleInstanceLock held(u"RirEdor2"_s);
        QCOMPARE(held.tryAcquire(), SingleInstanceLock::State::Acquired);
        QProcess* second = startProgram(this);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), u"温馨提示|软件正在运行！"_s);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
