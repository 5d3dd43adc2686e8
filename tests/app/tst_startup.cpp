// What start-up does before the log-in: the database is prepared before any window uses it,
// and showing the log-in window starts the update check.

#include "addressbook/import_window.h"
#include "app/login_window.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "send/send_page.h"
#include "store/database.h"
#include "support/temp_program_folder.h"

#include "gateway_sim.h"

#include <QFileInfo>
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

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { m_dir = std::make_unique<TempProgramFolder>(); }
    void cleanup()
    {
        InstallConfig::setCurrent(InstallConfig::defaults());
        m_dir.reset();
    }

    void databaseIsPreparedBeforeTheWindows()
    {
        const QString password = InstallConfig::defaults().databasePassword;
        {
            Database backup(m_dir->filePath(u"db.bak"_s), password, Database::OpenMode::Create);
            backup.exec(u"CREATE TABLE kept (name TEXT)"_s);
            backup.exec(u"INSERT INTO kept VALUES (?)"_s, {u"留下"_s});
        }
        InstallConfig::setCurrent(InstallConfig::defaults());
        const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
        // The missing db.db was taken from db.bak, and the shell's connection reads it.
        QVERIFY(QFileInfo::exists(m_dir->filePath(u"db.db"_s)));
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
        shell->login->setUpdateCheckDelay(0ms);
        QVERIFY(sim.requests(u"/download/mirel.txt"_s).isEmpty());
        shell->login->show();
        QTRY_COMPARE(sim.requests(u"/download/mirel.txt"_s).size(), 1);
    }

    // "Excel 中提取" opens the import window modally for the send page; its numbers become the
    // list's last lines.
    void excelButtonOpensTheImportWindowForTheSendPage()
    {
        InstallConfig::setCurrent(InstallConfig::defaults());
        const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
        TForm9* window = shell->importWindow;
        QVERIFY(window);
        shell->sendPage->recipients().SetText(u"13000000000"_s);
        bool wasShown = false;
        QTimer::singleShot(0, window, [window, &wasShown] {
            wasShown = window->isVisible() && window->mode() == TForm9::kSendPageMode;
            emit window->numbersExtracted({u"13800138000"_s, u"13900139000"_s});
            window->reject();
        });
        QTest::mouseClick(shell->sendPage->findChild<QPushButton*>(u"LbSpeedButton3"_s), Qt::LeftButton);
        QVERIFY(wasShown);
        QCOMPARE(shell->sendPage->recipients().Text(), u"13000000000\r\n13800138000\r\n13900139000"_s);
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
