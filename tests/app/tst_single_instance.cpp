// One running copy per data folder: the lock in this process, and the real program started
// twice as from two desktop sessions.

#include "common/file_lock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_programFolder;
    std::vector<std::unique_ptr<QTemporaryDir>> m_runtimes;
    QString m_program;

    QString lockPath() const { return m_programFolder->filePath(u"RirEdor2.lock"_s); }

    // The program built for this test (its message boxes are written to standard output),
    // copied into a folder of its own, which is its data folder too. Each start gets a
    // runtime folder and a display of its own, as a second desktop session would.
    QProcess* startProgram(const QString& session, const QStringList& arguments = {})
    {
        auto* process = new QProcess(this);
        auto* runtime = m_runtimes.emplace_back(std::make_unique<QTemporaryDir>()).get();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime->path());
        env.insert(u"DISPLAY"_s, session);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_programFolder->path());
        process->start(m_program, arguments);
        return process;
    }

    FileLock::State probe() const
    {
        FileLock lock(lockPath());
        return lock.tryAcquire();
    }

private slots:
    void init()
    {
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
        auto first = std::make_unique<FileLock>(lockPath());
        QCOMPARE(first->tryAcquire(), FileLock::State::Acquired);
        QCOMPARE(probe(), FileLock::State::HeldElsewhere);
        FileLock other(m_programFolder->filePath(u"other.lock"_s));
        QCOMPARE(other.tryAcquire(), FileLock::State::Acquired);
        // Moving the holder keeps the lock; ending it frees the lock.
        FileLock moved = std::move(*first);
        first.reset();
        QCOMPARE(probe(), FileLock::State::HeldElsewhere);
        moved.release();
        QCOMPARE(probe(), FileLock::State::Acquired);
        QCOMPARE(FileLock(u"/nonexistent-folder/x.lock"_s).tryAcquire(), FileLock::State::Unavailable);
    }

    // A copy in another session on the same data folder says so and ends with 0; a copy on
    // another data folder runs; once the first is killed (no clean-up at all) the lock is free.
    void secondSessionOnOneDataFolder()
    {
        QProcess* first = startProgram(u":1"_s);
        QVERIFY(first->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(probe(), FileLock::State::HeldElsewhere, 20000);

        QProcess* second = startProgram(u":2"_s);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()).trimmed(), u"温馨提示|软件正在运行！"_s);

        QTemporaryDir otherData;
        QProcess* elsewhere = startProgram(u":1"_s, {u"--data-folder"_s, otherData.path()});
        QVERIFY(elsewhere->waitForStarted());
        const QString otherLock = QDir(otherData.path()).filePath(u"RirEdor2.lock"_s);
        QTRY_COMPARE_WITH_TIMEOUT(FileLock(otherLock).tryAcquire(), FileLock::State::HeldElsewhere, 20000);
        QCOMPARE(elsewhere->state(), QProcess::Running);

        for (QProcess* process : {first, elsewhere}) {
            QCOMPARE(process->state(), QProcess::Running);
            ::kill(pid_t(process->processId()), SIGKILL);
            QVERIFY(process->waitForFinished(10000));
        }
        QCOMPARE(probe(), FileLock::State::Acquired);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
