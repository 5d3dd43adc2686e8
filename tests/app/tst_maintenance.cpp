// The maintenance page: the backup of the open database and the page as a user drives it.
#include "app/backup.h"
#include "app/maintenance_page.h"
#include "common/account_state.h"
#include "common/background_task.h"
#include "common/file_dialog.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store/schema.h"
#include "store/xlsx_reader.h"
#include "store_ui/spreadsheet_export_action.h"

#include "gateway_sim.h"

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The one password used to create the test database and to open it and every backup copy; a copy
// that needs any other password fails in StoredNames.
const QString kPassword = u"test-password"_s;

// Whether the file opens as the database with the password and holds the rows written.
QStringList StoredNames(const QString& path)
{
    // Opening with kPassword is part of the check, because a backup is expected to open with the
    // same password as its source.
    Database copy(path, kPassword);
    QStringList names;
    // Ordering by id returns the names in insertion order, so callers compare against a list in
    // the order the rows were inserted.
    for (const QVariantList& row : copy.query(u"SELECT tname FROM telbook ORDER BY id"_s).rows)
        names << row.value(0).toString();
    return names;
}

// Stands in for the desktop's file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to open, in call order; a test compares the whole list, so one opening of
    // the log folder leaves exactly one entry.
    QList<QUrl> opened;

public slots:
    // A slot, so QDesktopServices::setUrlHandler can call it by the method name "open" with the
    // URL.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Each test function, and each data row, gets a fresh temporary folder and database from init,
// while one GatewaySim serves the whole run; the page tests drive TForm7 through child widgets
// found by object name.
class TestMaintenance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void proposedName_data();
    void proposedName();
    void backupCopiesOpenDatabase();
    void backupFailures_data();
    void backupFailures();

    void pageShowsVersionAndFixedTree();
    void pageBacksUpWhenBackupItemIsSelected();
    void pageReportsFailedBackup();
    void pageChangesPasswordOffWindowThread();
    void pageOpensTheLogFolder();
    void pageKeepsOptOutList();

private:
    // Paths point into the per-test folder, so files written by one test are removed by cleanup
    // and never seen by the next.
    QString tempPath(const QString& name) const { return m_dir->filePath(name); }
    QTreeWidgetItem* treeItem(TForm7& page, const QString& text) const;

    // Started once in initTestCase; init resets its demo account and clears forced behaviour, so a
    // delay forced by one test does not carry over.
    GatewaySim m_sim;
    // Destroyed in cleanup only after m_database, so the connection is closed before the folder
    // holding its file is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_database;
    // Passed by reference to each TForm7; the password test checks afterwards that pwd was left
    // unchanged.
    AccountState m_account;
};

void TestMaintenance::initTestCase()
{
    // Port 0 lets the system pick a free port; on failure the simulator's error text goes into the
    // test log.
    QVERIFY2(m_sim.listen(0), qPrintable(m_sim.errorString()));
    InstallConfig::setCurrent(m_sim.installConfig());
}

void TestMaintenance::init()
{
    // init runs before each test function and data row, so each gets a new empty folder.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The file is created first and then opened by the connection the tests share, so every test
    // starts with exactly one row.
    CreateDatabaseFile(tempPath(u"db.db"_s), kPassword);
    m_database = std::make_unique<Database>(tempPath(u"db.db"_s), kPassword);
    m_database->exec(u"INSERT INTO telbook (tname) VALUES (?)"_s, {u"张三"_s});
    m_sim.setAccount(u"demo"_s, u"demo123"_s, 1000);
    m_sim.clearForced();
    // Reset to a default value before uid and pwd are set, so no other field changed by an earlier
    // test survives.
    m_account = AccountState{};
    m_account.uid = u"demo"_s;
    m_account.pwd = u"demo123"_s;
}

void TestMaintenance::cleanup()
{
    // Order matters: the connection is released before the folder that holds its file is deleted.
    m_database.reset();
    m_dir.reset();
}

void TestMaintenance::proposedName_data()
{
    // The expected names show the rule on one fixed moment: the locale's short date with slashes
    // turned into dashes, then the time with its colons dropped, e.g. 14:05:09 gives 140509 and
    // en_US's 2:05:09 PM gives 20509 PM.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zh_CN: slashes of the date") << u"zh_CN"_s << u"BACKUP_2024-5-7 140509"_s;
    QTest::newRow("en_US: 12-hour time") << u"en_US"_s << u"BACKUP_5-7-24 20509 PM"_s;
    QTest::newRow("de_DE: dots stay") << u"de_DE"_s << u"BACKUP_07.05.24 140509"_s;
    QTest::newRow("C") << u"C"_s << u"BACKUP_7 May 2024 140509"_s;
}

void TestMaintenance::proposedName()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // A fixed moment rather than the current time keeps the expected strings stable.
    const QDateTime now(QDate(2024, 5, 7), QTime(14, 5, 9));
    QCOMPARE(ProposedBackupName(now, QLocale(locale)), expected);
}

void TestMaintenance::backupCopiesOpenDatabase()
{
    // A second row that may still sit in the write-ahead log of the open connection.
    m_database->exec(u"INSERT INTO telbook (tname) VALUES (?)"_s, {u"李四"_s});
    // The target already exists with unrelated bytes, so the test also shows that a backup
    // replaces an existing file instead of refusing it.
    const QString target = tempPath(u"BACKUP_2024-5-7 140509"_s);
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older backup that is replaced");
    old.close();

    // The open connection is passed, not a path, so the copy has to include the row still held by
    // that connection.
    QVERIFY(BackupDatabase(m_database.get(), target));
    QCOMPARE(StoredNames(target), (QStringList{u"张三"_s, u"李四"_s}));
    // No -wal file may sit beside the copy; the backup has to be complete as one file.
    QVERIFY(!QFile::exists(target + u"-wal"_s));
    // The program goes on with its own connection.
    m_database->exec(u"INSERT INTO telbook (tname) VALUES (?)"_s, {u"王五"_s});
    // Three rows: the two present before the backup and the one written after it.
    QCOMPARE(m_database->query(u"SELECT count(*) FROM telbook"_s).rows.value(0).value(0).toInt(), 3);
}

void TestMaintenance::backupFailures_data()
{
    QTest::addColumn<QString>("target"); // relative to the test folder
    QTest::addColumn<bool>("withDatabase");
    // Every row must make BackupDatabase return false: a missing folder, a path under a regular
    // file, the database's own file, its write-ahead log, and no database at all.
    QTest::newRow("folder missing") << u"missing/backup.db"_s << true;
    QTest::newRow("parent is a file") << u"db.db/backup.db"_s << true;
    QTest::newRow("the database itself") << u"db.db"_s << true;
    QTest::newRow("the database's log") << u"db.db-wal"_s << true;
    QTest::newRow("no database") << u"backup.db"_s << false;
}

void TestMaintenance::backupFailures()
{
    QFETCH(QString, target);
    QFETCH(bool, withDatabase);

    // A null pointer stands for no open database; all other rows pass the live connection.
    QVERIFY(!BackupDatabase(withDatabase ? m_database.get() : nullptr, tempPath(target)));
    // Nothing half-written is left, and the database keeps its rows.
    QVERIFY(!QFile::exists(tempPath(u"backup.db"_s)));
    // No file named as the target plus .part may stay behind after a failure.
    QVERIFY(!QFile::exists(tempPath(target) + u".part"_s));
    // Writing one more row, then closing and reopening from disk, shows that the failed backup
    // broke neither the connection nor the file.
    m_database->exec(u"INSERT INTO telbook (tname) VALUES (?)"_s, {u"李四"_s});
    m_database.reset();
    QCOMPARE(StoredNames(tempPath(u"db.db"_s)), (QStringList{u"张三"_s, u"李四"_s}));
}

// Searches the whole tv1 tree for an exact text match and returns the first hit, or null when none
// is found, since QList::value gives a default for an index out of range.
QTreeWidgetItem* TestMaintenance::treeItem(TForm7& page, const QString& text) const
{
    const QList<QTreeWidgetItem*> found =
        page.findChild<QTreeWidget*>(u"tv1"_s)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

void TestMaintenance::pageShowsVersionAndFixedTree()
{
    TForm7 page(m_account, *m_database);
    page.show();
    page.runShowHandlingOnce();

    QCOMPARE(page.caption(), u"系统维护"_s);
    QCOMPARE(page.findChild<QLabel*>(u"Label2"_s)->text(), u"当前版本号：4.2.0.0"_s);
    auto* tree = page.findChild<QTreeWidget*>(u"tv1"_s);
    // The tree is fixed: one root with four children in this order, expanded and not editable.
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), u"系统维护"_s);
    QCOMPARE(root->childCount(), 4);
    QCOMPARE(root->child(0)->text(0), u"修改密码"_s);
    QCOMPARE(root->child(1)->text(0), u"备份数据"_s);
    QCOMPARE(root->child(2)->text(0), u"打开日志文件夹"_s);
    QCOMPARE(root->child(3)->text(0), u"退订名单"_s);
    QVERIFY(root->isExpanded());
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestMaintenance::pageBacksUpWhenBackupItemIsSelected()
{
    // The recorders catch message boxes and file dialogs so no modal window blocks the test; a
    // queued answer is what the next file dialog returns.
    MessageBoxRecorder boxes;
    FileDialogRecorder dialogs;
    TForm7 page(m_account, *m_database);
    page.show();
    page.runShowHandlingOnce();
    auto* tree = page.findChild<QTreeWidget*>(u"tv1"_s);
    const QString target = tempPath(u"我的备份"_s);

    // Queued before the item is selected, because selecting the backup item is what asks for the
    // save path.
    dialogs.queueAnswer(target);
    tree->setCurrentItem(treeItem(page, u"备份数据"_s));
    // The copy runs off the window thread, on a connection of its own.
    QTRY_COMPARE(boxes.entries().size(), 1);
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Plain);
    QCOMPARE(boxes.entries().first().text, u"已成功备份至："_s + target);
    // The copy holds only the row inserted in init.
    QCOMPARE(StoredNames(target), QStringList{u"张三"_s});
    QCOMPARE(dialogs.entries().size(), 1);
    // The dialog is offered a file name from ProposedBackupName, which begins with BACKUP_.
    QVERIFY(QFileInfo(dialogs.entries().first().proposedPath).fileName().startsWith(u"BACKUP_"_s));

    // Staying on the item does nothing; the other items never back up.
    tree->setCurrentItem(treeItem(page, u"备份数据"_s));
    tree->setCurrentItem(treeItem(page, u"修改密码"_s));
    tree->setCurrentItem(treeItem(page, u"系统维护"_s));
    // Still one dialog: reselecting the current item and selecting other items asked for no path.
    QCOMPARE(dialogs.entries().size(), 1);

    // Back onto it: the dialog is asked again; cancelling shows nothing.
    tree->setCurrentItem(treeItem(page, u"备份数据"_s));
    QCOMPARE(dialogs.entries().size(), 2);
    // Processing events lets work queued after the cancelled dialog run before checking that the
    // page is no longer busy and showed no new box.
    QCoreApplication::processEvents();
    QVERIFY(!BusyScope::isBusy(&page));
    QCOMPARE(boxes.entries().size(), 1);
}

void TestMaintenance::pageReportsFailedBackup()
{
    MessageBoxRecorder boxes;
    FileDialogRecorder dialogs;
    TForm7 page(m_account, *m_database);
    page.show();
    // A path in a missing folder, one of the targets BackupDatabase refuses in backupFailures.
    dialogs.queueAnswer(tempPath(u"missing/backup.db"_s));
    page.findChild<QTreeWidget*>(u"tv1"_s)->setCurrentItem(treeItem(page, u"备份数据"_s));
    // The failure is reported by exactly one box.
    QTRY_COMPARE(boxes.texts(), QStringList{u"备份失败,请重来!"_s});
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Plain);
}

void TestMaintenance::pageChangesPasswordOffWindowThread()
{
    MessageBoxRecorder boxes;
    // The simulator holds back its EditUserPwd answer by 300 ms, long enough to see the inputs
    // disabled before the reply.
    m_sim.forceDelay(u"EditUserPwd"_s, 300ms);
    TForm7 page(m_account, *m_database);
    page.show();
    auto* oldpwd = page.findChild<QLineEdit*>(u"oldpwd"_s);
    auto* newpwd = page.findChild<QLineEdit*>(u"newpwd"_s);
    auto* button = page.findChild<QPushButton*>(u"LbSpeedButton1"_s);
    QCOMPARE(oldpwd->echoMode(), QLineEdit::Password);
    QTest::keyClicks(oldpwd, u"demo123"_s);
    QTest::keyClicks(newpwd, u"newpass1"_s);

    QTest::mouseClick(button, Qt::LeftButton);
    // The window keeps running while the gateway answers, with its inputs closed.
    QVERIFY(!button->isEnabled());
    QVERIFY(!oldpwd->isEnabled());
    // Waits for the one information box that ends the request.
    QTRY_COMPARE(boxes.entries().size(), 1);
    const MessageBoxRecorder::Entry box = boxes.entries().first();
    QCOMPARE(box.kind, MessageBoxes::Kind::Information);
    QCOMPARE(box.caption, u"提示"_s);
    QCOMPARE(box.text, u"密码更改成功,请重新登录 !"_s);
    // After the reply the button works again, the typed fields keep their text, and m_account.pwd
    // still holds the log-in password while the simulator already holds the new one.
    QVERIFY(button->isEnabled());
    QCOMPARE(oldpwd->text(), u"demo123"_s);
    QCOMPARE(newpwd->text(), u"newpass1"_s);
    QCOMPARE(m_account.pwd, u"demo123"_s);
    QVERIFY(m_sim.checkPassword(u"demo"_s, u"newpass1"_s));
}

void TestMaintenance::pageOpensTheLogFolder()
{
    // Program folder and data folder are set apart, so opening the wrong one fails the comparison
    // below.
    SetProgramFolderForTesting(m_dir->path());
    const QString data = m_dir->filePath(u"data"_s);
    SetDataFolder(data);
    UrlCatcher catcher;
    // Routes file URLs to the catcher's open slot instead of the desktop.
    QDesktopServices::setUrlHandler(u"file"_s, &catcher, "open");
    MessageBoxRecorder boxes;
    {
        // The page lives in its own scope and is destroyed before the handler is removed and the
        // program folder reset.
        TForm7 page(m_account, *m_database);
        page.show();
        page.findChild<QTreeWidget*>(u"tv1"_s)->setCurrentItem(treeItem(page, u"打开日志文件夹"_s));
    }
    // Both overrides are undone before any check, so a failing comparison does not leave them set
    // for later tests.
    QDesktopServices::unsetUrlHandler(u"file"_s);
    SetProgramFolderForTesting({});
    // The data folder, where quillo.log is, not the program folder.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(data)});
    // No message box: the folder was opened without an error report.
    QVERIFY(boxes.entries().isEmpty());
}

// "退订名单": listed for the account only, searched, added to, removed from and exported.
void TestMaintenance::pageKeepsOptOutList()
{
    // Two numbers for the demo account and one for another account; the page must list only the
    // logged-in account's two.
    OptOutList list(*m_database);
    list.Add(u"demo"_s, u"13800000001"_s);
    list.Add(u"demo"_s, u"13800000002"_s);
    list.Add(u"other"_s, u"13800000009"_s);
    MessageBoxRecorder boxes;
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;
    TForm7 page(m_account, *m_database);
    page.show();
    page.runShowHandlingOnce();
    auto* panel = page.findChild<QGroupBox*>(u"optoutGroup"_s);
    // The opt-out panel stays hidden until its tree item is selected.
    QVERIFY(!panel->isVisible());
    page.findChild<QTreeWidget*>(u"tv1"_s)->setCurrentItem(treeItem(page, u"退订名单"_s));
    QVERIFY(panel->isVisible());
    auto* grid = page.findChild<QTreeWidget*>(u"optlist"_s);
    // Reads the first column of every row in display order.
    const auto listed = [grid] {
        QStringList numbers;
        for (int i = 0; i < grid->topLevelItemCount(); ++i)
            numbers.append(grid->topLevelItem(i)->text(0));
        return numbers;
    };
    // 13800000002, added last, is listed ahead of 13800000001; the count label agrees with the two
    // rows.
    QCOMPARE(listed(), (QStringList{u"13800000002"_s, u"13800000001"_s}));
    QCOMPARE(page.findChild<QLabel*>(u"allmobno"_s)->text(), u"共 2 个"_s);

    auto* number = page.findChild<QLineEdit*>(u"optmob"_s);
    auto* add = page.findChild<QPushButton*>(u"btadd"_s);
    // Typed with a +86 prefix and a space, the number is listed as its eleven digits alone, and
    // the input box is emptied after the add.
    QTest::keyClicks(number, u"+86 13800000003"_s);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(listed().first(), u"13800000003"_s);
    QVERIFY(number->text().isEmpty());
    // A number already listed, then text holding a letter and Chinese characters, each end in a
    // box and add no row, as the count of three after the search shows.
    QTest::keyClicks(number, u"13800000001"_s);
    QTest::mouseClick(add, Qt::LeftButton);
    number->setText(u"T退订"_s); // keyClicks types Latin-1 only
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(boxes.texts(), (QStringList{u"号码 13800000001 已在退订名单中。"_s, u"请输入正确的号码（只含数字）！"_s}));
    // Cleared so the remove check below sees only its own box.
    boxes.clear();

    // The key 0003 leaves only the number containing it; an empty key brings back all three.
    QTest::keyClicks(page.findChild<QLineEdit*>(u"optkey"_s), u"0003"_s);
    QTest::mouseClick(page.findChild<QPushButton*>(u"btsch"_s), Qt::LeftButton);
    QCOMPARE(listed(), QStringList{u"13800000003"_s});
    page.findChild<QLineEdit*>(u"optkey"_s)->clear();
    QTest::mouseClick(page.findChild<QPushButton*>(u"btsch"_s), Qt::LeftButton);
    QCOMPARE(listed().size(), 3);

    auto* remove = page.findChild<QPushButton*>(u"btde"_s);
    // Remove with nothing selected only asks for a selection.
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{u"请选择记录！"_s});
    // Rows 0 and 2 are 13800000003 and 13800000001, so 13800000002 is what remains.
    grid->topLevelItem(0)->setSelected(true);
    grid->topLevelItem(2)->setSelected(true);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(listed(), QStringList{u"13800000002"_s});
    // The removal reaches the stored list for demo and leaves the other account's number alone.
    QCOMPARE(list.Numbers(u"demo"_s), QSet<QString>{u"13800000002"_s});
    QCOMPARE(list.Numbers(u"other"_s), QSet<QString>{u"13800000009"_s});

    const QString target = tempPath(u"退订名单.xlsx"_s);
    dialogs.queueAnswer(target);
    QTest::mouseClick(page.findChild<QPushButton*>(u"btexou"_s), Qt::LeftButton);
    // The export ends with the workbook being opened, which is recorded instead of launching
    // anything; waiting covers work done after the click.
    QTRY_COMPARE(opened.opened(), QStringList{target});
    const XlsxReader::Sheet sheet = XlsxReader::Read(target);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    // One header row and one data row: columns for the number and the opt-out time, and only the
    // remaining number.
    QCOMPARE(sheet.maxRow, 2);
    QCOMPARE(sheet.cell(1, 1)->text, u"手机号码"_s);
    QCOMPARE(sheet.cell(1, 2)->text, u"退订时间"_s);
    QCOMPARE(sheet.cell(2, 1)->text, u"13800000002"_s);
}

// A full application object, because this test creates widgets.
QTEST_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
