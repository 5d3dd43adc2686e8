// The background update check against the stand-in gateway, with a fake updater that
// records how it was started, and the folder deletion it runs first.
#include "app/update_check.h"
#include "common/install_config.h"
#include "common/program_folder.h"

#include "gateway_sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Missing parent folders are created first. QVERIFY2 in a helper returns only from the helper, so
// a failed open does not stop the calling test by itself.
void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A missing or unreadable file reads as an empty array, which then fails any comparison with
// expected content.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkOutcomes_data();
    void checkOutcomes();
    void updaterStartsInProgramFolderWithoutArguments();
    void threadRunsOnceAndFreesItself();
    void stopEndsCheckWithoutUpdating_data();
    void stopEndsCheckWithoutUpdating();

    void deleteFolderTreeRemovesNestedAndReadOnly();
    void deleteFolderTreeNeverFollowsLinks();
    void deleteFolderTreeOnLinkedFolderRemovesOnlyLink();

private:
    // Paths inside m_folder, which init makes the program folder.
    QString programFile(const QString& name) const { return m_folder->filePath(name); }
    void makeUpdater();
    void makeUpdateFolders();

    // One server for the whole run, started in initTestCase; init clears its forced answers and
    // recorded requests before each test.
    GatewaySim m_sim;
    std::unique_ptr<QTemporaryDir> m_folder;
    // Holds what must survive deletions and the updater's marker, so clearing anything in the
    // program folder cannot remove the marker.
    std::unique_ptr<QTemporaryDir> m_outside;
    // Only the fake updater writes this file, so its existence shows that the updater ran.
    QString m_marker;
};

void TestUpdateCheck::initTestCase()
{
    // Port 0 takes any free port; the install config made current from the server then points
    // update checks at it.
    QVERIFY2(m_sim.listen(0), qPrintable(m_sim.errorString()));
    InstallConfig::setCurrent(m_sim.installConfig());
}

void TestUpdateCheck::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_outside = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_outside->isValid());
    // From here until cleanup, the code under test resolves the program folder to m_folder.
    SetProgramFolderForTesting(m_folder->path());
    m_marker = m_outside->filePath(u"updater-ran.txt"_s);
    // Forced statuses, redirects, delays and recorded requests from an earlier test would
    // otherwise carry over.
    m_sim.clearForced();
    m_sim.clearRequests();
}

void TestUpdateCheck::cleanup()
{
    SetProgramFolderForTesting({});
    // Read-only folders left by a failed test would stop QTemporaryDir from cleaning up.
    for (const auto& dir : {m_folder.get(), m_outside.get()})
        QProcess::execute(u"chmod"_s, {u"-R"_s, u"u+rwx"_s, dir->path()});
    m_folder.reset();
    m_outside.reset();
}

// A shell script in place of the installation's updater: it writes its working folder
// and its argument count to a marker outside the program folder, renamed into place
// so that the test never reads half a file.
void TestUpdateCheck::makeUpdater()
{
    // %1 is the marker path, quoted for the shell; pwd gives the working folder and $# the
    // argument count.
    const QString script = u"#!/bin/sh\n{ pwd; echo \"$#\"; } > '%1.tmp' && mv '%1.tmp' '%1'\n"_s.arg(m_marker);
    const QString updater = programFile(u"Update.exe"_s);
    WriteFile(updater, script.toUtf8());
    // The script is written as Update.exe and made executable by its owner, so starting that file
    // runs the script.
    QVERIFY(QFile::setPermissions(updater, QFile::permissions(updater) | QFile::ExeOwner));
}

void TestUpdateCheck::makeUpdateFolders()
{
    // Nested content in both backup and updatedir, so a test can see whether the check deleted
    // them.
    WriteFile(programFile(u"backup/old/db.db"_s), "old copy");
    WriteFile(programFile(u"backup/notes.txt"_s), "notes");
    WriteFile(programFile(u"updatedir/Quillo/new.bin"_s), "new files");
}

void TestUpdateCheck::checkOutcomes_data()
{
    QTest::addColumn<QString>("updateText");
    QTest::addColumn<int>("httpStatus"); // 0: the normal answer; 302: to the news page with the text
    QTest::addColumn<bool>("withUpdater");
    QTest::addColumn<UpdateCheckOutcome>("expected");

    using O = UpdateCheckOutcome;
    QTest::newRow("heading line, then a newer version")
        << u"[Quillo]\r\nversion=4.3.0.0\r\n"_s << 0 << true << O::UpdaterStarted;
    QTest::newRow("an older version also updates") << u"[Quillo] version=4.1.0.0"_s << 0 << true << O::UpdaterStarted;
    // Anything not shaped like the update file is no update: folders stay, nothing starts.
    QTest::newRow("blanks around =") << u"version = 4.3.0.0"_s << 0 << true << O::NoInformation;
    QTest::newRow("field name in other case") << u"[Quillo]\nVersion=4.3.0.0"_s << 0 << true << O::NoInformation;
    QTest::newRow("captive portal page")
        << u"<html><head><title>登录 Wi-Fi</title></head><body>请先登录</body></html>"_s << 0 << true
        << O::NoInformation;
    // The 302 sends the fetch to the news page, whose text holds a version= fragment but is no
    // update file.
    QTest::newRow("redirect to a portal page")
        << u"<html><body>请先登录 version=1</body></html>"_s << 302 << true << O::NoInformation;
    QTest::newRow("version not version-shaped") << u"[Quillo] version=<b>4.3</b>"_s << 0 << true << O::NoInformation;
    QTest::newRow("same version") << u"[Quillo]\r\nversion=4.2.0.0"_s << 0 << true << O::SameVersion;
    // The first token may be quoted, hold a blank and be followed by a tab; this still parses, as
    // the current version.
    QTest::newRow("quoted heading with blanks")
        << u"\"Quillo update\"\tversion=4.2.0.0"_s << 0 << true << O::SameVersion;
    // version= alone, with no token before it, gives no information.
    QTest::newRow("only one token") << u"version=4.3.0.0"_s << 0 << true << O::NoInformation;
    QTest::newRow("empty file") << QString() << 0 << true << O::NoInformation;
    // A 404 on the update file is no information, not an error outcome.
    QTest::newRow("not found") << u"[Quillo] version=4.3.0.0"_s << 404 << true << O::NoInformation;
    // Without Update.exe the folders are still deleted, but the outcome is UpdaterNotStarted.
    QTest::newRow("updater missing") << u"[Quillo] version=4.3.0.0"_s << 0 << false << O::UpdaterNotStarted;
}

void TestUpdateCheck::checkOutcomes()
{
    QFETCH(QString, updateText);
    QFETCH(int, httpStatus);
    QFETCH(bool, withUpdater);
    QFETCH(UpdateCheckOutcome, expected);

    m_sim.setUpdateText(updateText);
    // 0 serves the update text normally; 302 puts the text on the news page and redirects the
    // update file there; any other value forces that status on the update file.
    if (httpStatus == 302) {
        m_sim.setNewsText(updateText);
        m_sim.forceRedirect(u"/download/mirel.txt"_s, m_sim.baseUrl() + u"/softnews.htm"_s);
    } else if (httpStatus != 0) {
        m_sim.forceHttpStatus(u"/download/mirel.txt"_s, httpStatus);
    }
    if (withUpdater)
        makeUpdater();
    makeUpdateFolders();

    // 0ms: no wait before the fetch.
    QCOMPARE(UpdateCheck(0ms), expected);
    // One request for the update file in every row, redirects and error statuses included.
    QCOMPARE(m_sim.requests(u"/download/mirel.txt"_s).size(), 1);

    // Both updater outcomes clear backup and updatedir first; every other outcome leaves them in
    // place.
    const bool updating =
        expected == UpdateCheckOutcome::UpdaterStarted || expected == UpdateCheckOutcome::UpdaterNotStarted;
    QCOMPARE(QFileInfo::exists(programFile(u"backup"_s)), !updating);
    QCOMPARE(QFileInfo::exists(programFile(u"updatedir"_s)), !updating);
    // The updater runs as its own process, so its marker may appear only after UpdateCheck
    // returns.
    if (expected == UpdateCheckOutcome::UpdaterStarted)
        QTRY_VERIFY(QFileInfo::exists(m_marker));
    else
        QVERIFY(!QFileInfo::exists(m_marker));
}

void TestUpdateCheck::updaterStartsInProgramFolderWithoutArguments()
{
    m_sim.setUpdateText(u"[Quillo]\r\nversion=4.3.0.0"_s);
    makeUpdater();
    QCOMPARE(UpdateCheck(0ms), UpdateCheckOutcome::UpdaterStarted);
    QTRY_VERIFY(QFileInfo::exists(m_marker));
    // The marker's first line is the working folder and its second the argument count.
    const QList<QByteArray> lines = ReadFile(m_marker).split('\n');
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QFileInfo(QString::fromUtf8(lines.value(0))).canonicalFilePath(),
             QFileInfo(m_folder->path()).canonicalFilePath());
    // "0" means the updater was started without arguments.
    QCOMPARE(lines.value(1), QByteArray("0"));
}

void TestUpdateCheck::threadRunsOnceAndFreesItself()
{
    m_sim.setUpdateText(u"[Quillo]\r\nversion=4.3.0.0"_s);
    makeUpdater();
    makeUpdateFolders();

    // The thread has no parent and must delete itself; QPointer turns null once it has, which a
    // later QTRY_VERIFY checks.
    QPointer<GETHTTPThread> thread = new GETHTTPThread;
    thread->setDelay(0ms);
    QSignalSpy checked(thread.data(), &GETHTTPThread::checked);
    thread->start();
    QVERIFY(checked.wait(10000));
    // checked carries the outcome as its first argument.
    QCOMPARE(checked.first().first().value<UpdateCheckOutcome>(), UpdateCheckOutcome::UpdaterStarted);
    QTRY_VERIFY(thread.isNull());
    QTRY_VERIFY(QFileInfo::exists(m_marker));
    QVERIFY(!QFileInfo::exists(programFile(u"backup"_s)));
    QCOMPARE(m_sim.requests(u"/download/mirel.txt"_s).size(), 1);
}

void TestUpdateCheck::stopEndsCheckWithoutUpdating_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("fetchDelayMs");
    // A 60 s wait: stop comes while the thread is still waiting, before it fetches anything.
    QTest::newRow("during the wait") << 60000 << 0;
    // No wait, but the server holds the fetch for 3 s: stop comes with the request in flight.
    QTest::newRow("during a slow fetch") << 0 << 3000;
}

// The program's end must neither hang on the check nor let it clear folders or start
// the updater afterwards.
void TestUpdateCheck::stopEndsCheckWithoutUpdating()
{
    QFETCH(int, delayMs);
    QFETCH(int, fetchDelayMs);
    m_sim.setUpdateText(u"[Quillo]\r\nversion=4.3.0.0"_s);
    if (fetchDelayMs > 0)
        m_sim.forceDelay(u"/download/mirel.txt"_s, std::chrono::milliseconds(fetchDelayMs));
    makeUpdater();
    makeUpdateFolders();

    QPointer<GETHTTPThread> thread = new GETHTTPThread;
    thread->setDelay(std::chrono::milliseconds(delayMs));
    QSignalSpy checked(thread.data(), &GETHTTPThread::checked);
    thread->start();
    // Waits until the request has reached the server, so stop lands during the fetch and not
    // before it.
    if (fetchDelayMs > 0)
        QTRY_COMPARE(m_sim.requests(u"/download/mirel.txt"_s).size(), 1);

    QElapsedTimer timer;
    timer.start();
    // A fetch in flight is cut short too: the end of the program never waits on the network.
    QVERIFY(thread->stop(QDeadlineTimer(5000)));
    // Well below the stand-in's 3 s delay: the fetch was cut, not waited out.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    // checked still fires once; the timeout covers the server's delay plus 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, fetchDelayMs + 5000);
    QCOMPARE(checked.first().first().value<UpdateCheckOutcome>(), UpdateCheckOutcome::Interrupted);
    QTRY_VERIFY(thread.isNull());
    // The folders stay and the marker is absent: once stopped, the check neither deletes nor
    // starts anything.
    QVERIFY(QFileInfo::exists(programFile(u"backup/notes.txt"_s)));
    QVERIFY(!QFileInfo::exists(m_marker));
}

void TestUpdateCheck::deleteFolderTreeRemovesNestedAndReadOnly()
{
    const QString root = programFile(u"backup"_s);
    WriteFile(root + u"/a/b/c/deep.txt"_s, "deep");
    WriteFile(root + u"/a/readonly.txt"_s, "ro");
    WriteFile(root + u"/.hidden"_s, "hidden");
    WriteFile(root + u"/locked/inside.txt"_s, "inside");
    QFile::setPermissions(root + u"/a/readonly.txt"_s, QFile::ReadOwner);
    QFile::setPermissions(root + u"/locked/inside.txt"_s, QFile::ReadOwner);
    // The locked folder has no write permission, so the entry inside it can only be removed once
    // the folder is writable again; the whole tree must still go.
    QFile::setPermissions(root + u"/locked"_s, QFile::ReadOwner | QFile::ExeOwner);

    // A trailing separator names the same folder.
    DeleteFolderTree(root + u"/"_s);
    QVERIFY(!QFileInfo::exists(root));
    // Only the named folder goes; its parent, the program folder, stays.
    QVERIFY(QFileInfo::exists(m_folder->path()));

    // Missing and empty paths are no-ops, not the working directory.
    DeleteFolderTree(root);
    // An empty path must not be taken as the current folder.
    DeleteFolderTree(QString());
    QVERIFY(QFileInfo::exists(m_folder->path()));
}

void TestUpdateCheck::deleteFolderTreeNeverFollowsLinks()
{
    const QString root = programFile(u"updatedir"_s);
    const QString outsideFolder = m_outside->filePath(u"documents"_s);
    const QString outsideFile = m_outside->filePath(u"keep.txt"_s);
    WriteFile(outsideFolder + u"/precious.txt"_s, "precious");
    WriteFile(outsideFile, "keep");
    WriteFile(root + u"/sub/file.txt"_s, "x");
    // Three kinds of link inside the tree: to an outside folder, to an outside file, and to a path
    // that does not exist.
    QVERIFY(QFile::link(outsideFolder, root + u"/sub/to-folder"_s));
    QVERIFY(QFile::link(outsideFile, root + u"/to-file"_s));
    QVERIFY(QFile::link(m_outside->filePath(u"gone"_s), root + u"/dangling"_s));

    DeleteFolderTree(root);

    // The tree and its links are gone, yet both link targets keep their content.
    QVERIFY(!QFileInfo::exists(root));
    QCOMPARE(ReadFile(outsideFolder + u"/precious.txt"_s), QByteArray("precious"));
    QCOMPARE(ReadFile(outsideFile), QByteArray("keep"));
}

void TestUpdateCheck::deleteFolderTreeOnLinkedFolderRemovesOnlyLink()
{
    const QString outsideFolder = m_outside->filePath(u"documents"_s);
    WriteFile(outsideFolder + u"/precious.txt"_s, "precious");
    const QString link = programFile(u"backup"_s);
    QVERIFY(QFile::link(outsideFolder, link));

    // The trailing separator is given too, yet only the link may go, and the folder it points to
    // must keep its file.
    DeleteFolderTree(link + u"/"_s);

    // isSymLink is checked and not existence, because a check for existence follows the link to
    // the folder that must remain.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(ReadFile(outsideFolder + u"/precious.txt"_s), QByteArray("precious"));
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
