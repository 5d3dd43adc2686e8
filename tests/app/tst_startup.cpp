// What start-up does before the log-in: the database is prepared before any window uses it,
// and showing the log-in window starts the update check.

#include "addressbook/import_window.h"
#include "app/login_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/log_file.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/local_store.h"
#include "store/schema.h"
#include "support/temp_program_folder.h"

#include "gateway_sim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestStartUp : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramFolder> m_dir;

    // With test mode on, this points into a test location that init and cleanup clear.
    static QString userDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    // An installation as the package lays it out: the empty database and install.ini.
    void makeInstallation() const
    {
        CreateDatabaseFile(m_dir->filePath(u"db.db"_s), InstallConfig::defaults().databasePassword);
        QVERIFY(m_dir->write(u"install.ini"_s, "[maker]\nhotline=010-1234\n"));
    }
    // Points the system-wide install.ini at a path that does not exist, so only the program
    // folder's install.ini is used.
    static StartUpOptions noSystemFile()
    {
        StartUpOptions options;
        options.systemConfigFile = u"/nonexistent/install.ini"_s;
        return options;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        m_dir = std::make_unique<TempProgramFolder>();
        // Removes the user data folder so a package-install test cannot leave data for the next
        // test.
        QDir(userDataFolder()).removeRecursively();
    }
    void cleanup()
    {
        // The log, the install config and the data folder are process-wide. Each test resets them
        // so the next one starts from the defaults.
        LogFile::stop();
        InstallConfig::setCurrent(InstallConfig::defaults());
        m_dir.reset();
        QDir(userDataFolder()).removeRecursively();
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // -1 stands for "no exit code". It is what value_or returns when ParseCommandLine lets the
        // program run.
        QTest::addColumn<int>("exitCode"); // -1: the program runs
        QTest::addColumn<QString>("dataFolder");
        QTest::newRow("nothing") << QStringList{} << -1 << QString();
        QTest::newRow("data folder") << QStringList{u"--data-folder"_s, u"/srv/二号"_s} << -1 << u"/srv/二号"_s;
        QTest::newRow("data folder with =") << QStringList{u"--data-folder=/srv/b"_s} << -1 << u"/srv/b"_s;
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << QString();
        QTest::newRow("version") << QStringList{u"-v"_s} << 0 << QString();
        QTest::newRow("unknown option") << QStringList{u"--verbose"_s} << 2 << QString();
        QTest::newRow("folder missing") << QStringList{u"--data-folder"_s} << 2 << QString();
        QTest::newRow("empty folder") << QStringList{u"--data-folder="_s} << 2 << QString();
        QTest::newRow("stray argument") << QStringList{u"a.txt"_s} << 2 << QString();
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, dataFolder);
        StartUpOptions options;
        // The program name is put in front because ParseCommandLine receives a full argument list,
        // including element 0.
        const std::optional<int> code = ParseCommandLine(QStringList{u"quillo"_s} + arguments, options);
        QCOMPARE(code.value_or(-1), exitCode);
        QCOMPARE(options.dataFolder, dataFolder);
    }

    // --help and --version need no display; anything else (Qt's own options too) waits for the toolkit.
    void answersWithoutWindows()
    {
        // Builds an argv-style array from string literals. The const_cast is needed because
        // AnswerWithoutWindows takes char**.
        const auto answer = [](std::vector<const char*> args) {
            return AnswerWithoutWindows(int(args.size()), const_cast<char**>(args.data()));
        };
        QCOMPARE(answer({"quillo", "--version"}), std::optional<int>(0));
        QCOMPARE(answer({"quillo", "-h"}), std::optional<int>(0));
        // Once a Qt option such as -platform comes first, even --help waits until the toolkit is
        // up.
        QCOMPARE(answer({"quillo", "-platform", "offscreen", "--help"}), std::nullopt); // after the toolkit
        QCOMPARE(answer({"quillo", "-platform", "offscreen"}), std::nullopt);
        // The word after --data-folder is taken as the folder name, so this --version is not
        // answered.
        QCOMPARE(answer({"quillo", "--data-folder", "--version"}), std::nullopt); // a folder named so
    }

    // A folder install keeps everything in the program folder, as it always has.
    void folderInstallKeepsItsDataBesideTheProgram()
    {
        makeInstallation();
        StartUpOptions options = noSystemFile();
        options.programFolderWritable = true;
        // An empty string from PrepareFolders means no error message.
        QCOMPARE(PrepareFolders(options), QString());
        QCOMPARE(DataFolder(), m_dir->path());
        QCOMPARE(SettingsFilePath(), m_dir->filePath(u"pelta.ini"_s));
        QCOMPARE(LogFile::path(), m_dir->filePath(u"quillo.log"_s));
        QCOMPARE(InstallConfig::current().hotline, u"010-1234"_s);
        QVERIFY(!QFileInfo::exists(userDataFolder()));
    }

    // A package install: the user's own folder, started from the installation's empty
    // database; the installation itself is only read, and a second start keeps the data.
    void packageInstallKeepsDataInTheUsersFolder()
    {
        makeInstallation();
        const QStringList installed = QDir(m_dir->path()).entryList(QDir::Files);
        // The program folder is made read-only for everyone, as an installed package would be.
        // PrepareFolders is told so through programFolderWritable.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        StartUpOptions options = noSystemFile();
        options.programFolderWritable = false;
        QCOMPARE(PrepareFolders(options), QString());
        const QString data = userDataFolder();
        QCOMPARE(DataFolder(), data);
        // The user's data folder must not be readable by group or others.
        QCOMPARE(QFileInfo(data).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(SettingsFilePath(), QDir(data).filePath(u"pelta.ini"_s));
        QCOMPARE(LogFile::path(), QDir(data).filePath(u"quillo.log"_s));
        QCOMPARE(InstallConfig::current().hotline, u"010-1234"_s); // install.ini still from the installation

        {
            const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
            QCOMPARE(shell->database->path(), QDir(data).filePath(u"db.db"_s));
            // The insert goes through the shell's own connection, so the row is in the user's copy
            // and not in the installation.
            shell->database->exec(u"INSERT INTO telbook (tname) VALUES (?)"_s, {u"张三"_s});
        }
        LogFile::stop();
        // Owner write permission is restored so that the folder listing can be compared and the
        // folder can later be removed.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The file list is the same as before the start, so the installation itself was only read.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), installed);

        // Clearing the data folder makes the second PrepareFolders choose it again, as a new start
        // would.
        SetDataFolder({});
        QCOMPARE(PrepareFolders(options), QString());
        // The row written in the first start is still there, so the second start did not copy the
        // empty database over the user's one.
        Database again(QDir(data).filePath(u"db.db"_s), InstallConfig::defaults().databasePassword);
        QCOMPARE(again.scalar(u"SELECT tname FROM telbook"_s).toString(), u"张三"_s);
        QFile log(QDir(data).filePath(u"quillo.log"_s));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log is appended to, not replaced: it holds the start-up line from both starts.
        QCOMPARE(log.readAll().count("started; program folder"), 2);
    }

    // A data folder that cannot be made: a message naming it, and nothing touched.
    void unwritableDataFolderStopsTheStart()
    {
        makeInstallation();
        QVERIFY(m_dir->write(u"a-file"_s, "x"));
        StartUpOptions options = noSystemFile();
        // The path runs through a regular file, so the folder cannot be created.
        options.dataFolder = m_dir->filePath(u"a-file/数据"_s);
        const QString message = PrepareFolders(options);
        QVERIFY2(message.startsWith(u"无法写入数据文件夹："_s), qPrintable(message));
        QVERIFY(message.contains(options.dataFolder));
        // No log is started. The data folder stays the program folder, and the listing shows that
        // only the three files written by the test exist.
        QVERIFY(LogFile::path().isEmpty());
        QCOMPARE(DataFolder(), m_dir->path());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{u"a-file"_s, u"db.db"_s, u"install.ini"_s}));
    }

    void databaseIsPreparedBeforeTheWindows()
    {
        const QString password = InstallConfig::defaults().databasePassword;
        {
            // Only db.bak exists before the shell is created. It holds a table that is not part of
            // the schema, so reading it afterwards proves the data came from this file.
            Database backup(m_dir->filePath(u"db.bak"_s), password, Database::OpenMode::Create);
            backup.exec(u"CREATE TABLE kept (name TEXT)"_s);
            backup.exec(u"INSERT INTO kept VALUES (?)"_s, {u"留下"_s});
        }
        InstallConfig::setCurrent(InstallConfig::defaults());
        const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
        // The missing db.db was taken from db.bak, and the shell's connection reads it.
        QVERIFY(QFileInfo::exists(m_dir->filePath(u"db.db"_s)));
        // db.bak is gone after the start, so the file was moved into place rather than copied.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"db.bak"_s)));
        QCOMPARE(QFileInfo(shell->database->path()).fileName(), u"db.db"_s);
        QCOMPARE(shell->database->scalar(u"SELECT name FROM kept"_s).toString(), u"留下"_s);
    }

    void showingTheLoginWindowStartsTheUpdateCheck()
    {
        GatewaySim sim;
        QVERIFY(sim.listen(0));
        sim.setUpdateText(u"[Quillo] version=4.2.0.0"_s);
        InstallConfig::setCurrent(sim.installConfig());
        MessageBoxRecorder boxes;
        const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
        // With a zero delay the check starts as soon as the window is shown. The empty request
        // list before show() proves that creating the shell alone does not start it.
        shell->login->setUpdateCheckDelay(0ms);
        QVERIFY(sim.requests(u"/download/mirel.txt"_s).isEmpty());
        shell->login->show();
        QTRY_COMPARE(sim.requests(u"/download/mirel.txt"_s).size(), 1);
    }

    // A database file the program cannot use is reported before any window, in Chinese with
    // what to do, and left exactly as it was.
    void unusableDatabaseIsReportedUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("random bytes") << u"random"_s << u"数据库文件 db.db 不是本软件的数据库"_s;
        QTest::newRow("plain database file") << u"plain"_s << u"数据库文件 db.db 不是本软件的数据库"_s;
        QTest::newRow("another password") << u"password"_s << u"数据库文件 db.db 不是本软件的数据库"_s;
        QTest::newRow("no tables of ours") << u"empty"_s << u"数据库文件 db.db 中没有本软件的数据表"_s;
        QTest::newRow("damaged pages") << u"damaged"_s << u"数据库文件 db.db 已损坏"_s;
    }
    void unusableDatabaseIsReportedUntouched()
    {
        QFETCH(QString, kind);
        QFETCH(QString, firstLine);
        QVERIFY(PrepareFolders(noSystemFile()).isEmpty());
        const QString path = m_dir->filePath(u"db.db"_s);
        const QString password = InstallConfig::current().databasePassword;
        if (kind == u"random"_s) {
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            QVERIFY(m_dir->write(u"db.db"_s, bytes));
        } else if (kind == u"plain"_s) {
            // Another program's database: the engine's shell without a key writes it plain.
            QCOMPARE(QProcess::execute(u"sqlcipher"_s, {path, u"CREATE TABLE notes (text TEXT);"_s}), 0);
        } else if (kind == u"empty"_s) {
            Database other(path, password, Database::OpenMode::Create);
            other.exec(u"CREATE TABLE notes (text TEXT)"_s);
        } else {
            // The "password" case makes a valid database with another password. The "damaged" case
            // uses the right password and then corrupts it.
            CreateDatabaseFile(path, kind == u"password"_s ? u"another"_s : password);
            if (kind == u"damaged"_s) {
                {
                    Database db(path, password);
                    // 200 rows with 40-character names make the file larger than five 4096-byte
                    // pages, which the next check confirms.
                    for (int i = 0; i < 200; ++i)
                        db.exec(u"INSERT INTO telbook (mobno, tname, uid) VALUES (?, ?, 'demo')"_s,
                                {u"138%1"_s.arg(i, 8, 10, QChar(u'0')), QString(40, u'名')});
                }
                QByteArray bytes = m_dir->read(u"db.db"_s);
                QVERIFY(bytes.size() > 5 * 4096);
                // Inverts bytes 12488 to 12687, inside the fourth 4096-byte page. The header in
                // page one stays readable, so the damage is found later.
                for (qsizetype i = 3 * 4096 + 200; i < 3 * 4096 + 400; ++i)
                    bytes[i] = char(~bytes[i]);
                QVERIFY(m_dir->write(u"db.db"_s, bytes));
            }
        }
        // The file is saved before the check so it can be compared byte for byte afterwards.
        const QByteArray before = m_dir->read(u"db.db"_s);
        MessageBoxRecorder boxes;
        QVERIFY(!CheckDatabaseBeforeTheWindows(noSystemFile()));
        QCOMPARE(boxes.entries().size(), 1);
        const QString text = boxes.entries().constFirst().text;
        QVERIFY2(text.startsWith(firstLine), qPrintable(text));
        QVERIFY2(text.contains(u"db.bak"_s) && text.contains(QDir::toNativeSeparators(m_dir->path())),
                 qPrintable(text));
        // The only choice offered is to quit.
        QCOMPARE(boxes.entries().constFirst().choices, QStringList{u"退出"_s});
        QCOMPARE(m_dir->read(u"db.db"_s), before);
        // No journal or other file beginning with "db.db" is left beside the database.
        QCOMPARE(QDir(m_dir->path()).entryList({u"db.db*"_s}, QDir::Files), QStringList{u"db.db"_s});
    }

    // Another program holding the database: start-up waits a moment, then asks whether to try
    // again or quit, and never waits the engine's long time-out.
    void databaseHeldByAnotherProgram()
    {
        makeInstallation();
        QVERIFY(PrepareFolders(noSystemFile()).isEmpty());
        const QString password = InstallConfig::current().databasePassword;
        QVERIFY(CheckDatabaseBeforeTheWindows(noSystemFile()));

        Database holder(m_dir->filePath(u"db.db"_s), password);
        // Exclusive locking mode together with an open exclusive transaction keeps the file locked
        // for as long as holder exists.
        holder.executeScript(u"PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"_s);
        holder.exec(u"INSERT INTO mb (Caption, uid) VALUES ('held', 'x')"_s);
        MessageBoxRecorder boxes;
        // Queued answers: the first box gets retry, the second gets quit, so exactly two boxes
        // appear and the check returns false.
        boxes.queueChoice(0); // 重试
        boxes.queueChoice(1); // 退出
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!CheckDatabaseBeforeTheWindows(noSystemFile()));
        // Both waits together stay under 6 seconds, so each attempt gives up early instead of
        // waiting out the engine's time-out.
        QVERIFY2(timer.elapsed() < 2 * 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(boxes.entries().size(), 2);
        QVERIFY(boxes.entries().constLast().text.startsWith(u"数据库正被其他程序使用。"_s));
        QCOMPARE(boxes.entries().constLast().choices, (QStringList{u"重试"_s, u"退出"_s}));

        // The window thread's connection gives up as soon; a worker's waits longer.
        std::unique_ptr<Database> shared = PrepareLocalDatabase(m_dir->path(), password);
        timer.restart();
        // PrepareLocalDatabase's connection throws StoreError on the locked file in less than 3
        // seconds.
        QVERIFY_THROWS_EXCEPTION(StoreError, shared->scalar(u"SELECT count(*) FROM mb"_s));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    // "Excel 中提取" opens the import window modally for the send page; its numbers become the
    // list's last lines.
    void excelButtonOpensTheImportWindowForTheSendPage()
    {
        InstallConfig::setCurrent(InstallConfig::defaults());
        const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
        TForm9* window = shell->importWindow;
        QVERIFY(window);
        // The list already has one number, so the test can see that the extracted numbers are
        // added after it.
        shell->sendPage->recipients().SetText(u"13000000000"_s);
        bool wasShown = false;
        // The zero-delay timer fires inside the modal window's own event loop. There it records
        // whether the window is visible in send-page mode, emits two numbers and closes with
        // reject.
        QTimer::singleShot(0, window, [window, &wasShown] {
            wasShown = window->isVisible() && window->mode() == TForm9::kSendPageMode;
            emit window->numbersExtracted({u"13800138000"_s, u"13900139000"_s});
            window->reject();
        });
        QTest::mouseClick(shell->sendPage->findChild<QPushButton*>(u"LbSpeedButton3"_s), Qt::LeftButton);
        QVERIFY(wasShown);
        // The numbers are added even though the window was rejected, each on its own
        // CRLF-separated line after the existing one.
        QCOMPARE(shell->sendPage->recipients().Text(), u"13000000000\r\n13800138000\r\n13900139000"_s);
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
