/*
 * Drives the sent-records page through its widgets against a store that holds 25 rows for the
 * account and one row for another account. Each test builds the page before any account is set and
 * runs its show handling once, then sets a padded uid; choosing an item in the tv1 tree, or
 * pressing the search button, then loads the listing. Counters, the memo and the date edits are
 * checked by object name, message boxes and file dialogs are captured by recorders, and exported
 * files are read back from a temporary folder. The tests cover the listing, check-box selection
 * and resend order, delete, copying and saving numbers, and a spreadsheet export.
 */
#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "common/text.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "send/recipient_list.h"
#include "store/store_fixture.h"
#include "store/xlsx_reader.h"
#include "store_ui/spreadsheet_export_action.h"
#include "support/find_child.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

class tst_SentRecordsPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listingBeforeAndAfterLogIn();
    void selectAllAndResendInSelectionOrder();
    void deleteSelected();
    void copyAndSaveNumbers();
    void exportSearchOldestFirst();

private:
    template <typename W> W* child(const QString& name) { return ChildOf<W>(m_page.get(), name); }
    // The counters count rows, not numbers: each row holds two numbers, yet 25 rows show as 25.
    QString counter(const QString& name) { return child<QLineEdit>(name)->text(); }
    void chooseTreeItem(const QString& text);

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    AccountState m_account;
    std::unique_ptr<TForm8> m_page;
};

void tst_SentRecordsPage::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    // One row per day from 1 to 25. The numbers are built from the zero-padded day, so day 3 gives
    // "13800003,13900003", and every fifth day is a failure, so days 5, 10, 15, 20 and 25 fail.
    for (int i = 1; i <= 25; ++i) {
        m_db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES (?, ?, 2, ?, ?, ?)"_s,
                   {u"acct"_s, u"138%1,139%1"_s.arg(i, 5, 10, QChar(u'0')), u"消息%1"_s.arg(i),
                    i % 5 == 0 ? u"失败"_s : u"成功"_s, u"2024-05-%1 10:00:00"_s.arg(i, 2, 10, QChar(u'0'))});
    }
    // A row of another account with no intime; the acct counts below show it is never listed.
    m_db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES ('other', '1', 1, 'x', '成功')"_s);
    // The failed row of the 25th was a scheduled send.
    m_db->exec(u"UPDATE send SET otime = '2024-05-26 09:30:00' WHERE msg = '消息25'"_s);
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_account = AccountState{};
    // Created before the log-in, as at start-up.
    m_page = std::make_unique<TForm8>(m_account, *m_db);
    m_page->resize(1000, 600);
    m_page->show();
    // Show handling runs once with no uid, so the model starts empty. The uid set next carries
    // spaces, and the listing still finds acct rows.
    m_page->runShowHandlingOnce();
    m_account.uid = u" acct "_s;
}

void tst_SentRecordsPage::cleanup()
{
    // The page is destroyed before the recorder, the database and the store it was built on.
    m_page.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
}

void tst_SentRecordsPage::chooseTreeItem(const QString& text)
{
    // Exactly one tree item must carry the text, and making it current is what switches the
    // listing.
    auto* tree = child<QTreeWidget>(u"tv1"_s);
    const QList<QTreeWidgetItem*> items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(items.size(), 1);
    tree->setCurrentItem(items.constFirst());
}

void tst_SentRecordsPage::listingBeforeAndAfterLogIn()
{
    // The tester checks the model's consistency through every change the test makes.
    QAbstractItemModelTester tester(m_page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m_page->model()->rowCount(), 0);
    QCOMPARE(counter(u"allmobno"_s), u"0"_s);
    QVERIFY(child<QTreeWidget>(u"tv1"_s)->topLevelItem(0)->isExpanded());
    // Before log-in, the tree's first item is already expanded and the start date defaults to a
    // week before today.
    QCOMPARE(child<QDateEdit>(u"sdate"_s)->date(), QDate::currentDate().addDays(-7));

    // The failure listing holds days 25, 20, 15, 10 and 5, newest first. Only day 25 has a
    // scheduled time, so the Scheduled cell of the next row is empty.
    chooseTreeItem(u"发送失败"_s);
    QCOMPARE(counter(u"allmobno"_s), u"5"_s);
    QCOMPARE(m_page->model()->index(0, SentRecordsModel::Status).data().toString(), u"失败"_s);
    QCOMPARE(m_page->model()->index(0, SentRecordsModel::Time).data().toString(), u"2024-05-25 10:00:00"_s);
    QCOMPARE(m_page->model()->index(0, SentRecordsModel::Scheduled).data().toString(), u"2024-05-26 09:30:00"_s);
    QCOMPARE(m_page->model()->index(1, SentRecordsModel::Scheduled).data().toString(), QString()); // sent at once
    // The memo shows the current row's numbers as stored, and btnt moves the current row on to the
    // next one, day 20.
    QCOMPARE(child<QPlainTextEdit>(u"DBMemo1"_s)->toPlainText(), u"13800025,13900025"_s);
    QTest::mouseClick(child<QPushButton>(u"btnt"_s), Qt::LeftButton);
    QCOMPARE(child<QPlainTextEdit>(u"DBMemo1"_s)->toPlainText(), u"13800020,13900020"_s);

    chooseTreeItem(u"短信发送记录[全部]"_s);
    QCOMPARE(counter(u"allmobno"_s), u"25"_s);
    // Scrolling through the whole listing reads every row.
    for (int row = 0; row < 25; ++row)
        QCOMPARE(m_page->model()->index(row, SentRecordsModel::Message).data().toString(), u"消息%1"_s.arg(25 - row));
}

void tst_SentRecordsPage::selectAllAndResendInSelectionOrder()
{
    chooseTreeItem(u"短信发送记录[全部]"_s);
    SentRecordsModel* model = m_page->model();
    auto* all = child<QCheckBox>(u"CheckBox1"_s);
    // CheckBox1 checks every row. Unchecking one row lowers the count by one, and clearing the box
    // unchecks all rows, whichever way they were checked.
    all->setChecked(true);
    QCOMPARE(counter(u"selmobno"_s), u"25"_s);
    QVERIFY(model->setData(model->index(3, SentRecordsModel::Select), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(counter(u"selmobno"_s), u"24"_s);
    all->setChecked(false);
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);

    // With nothing checked, the resend button only raises a prompt box.
    QTest::mouseClick(child<QPushButton>(u"btsend"_s), Qt::LeftButton);
    QCOMPARE(m_boxes->texts(), QStringList{u"请选择记录！"_s});
    QCOMPARE(m_boxes->entries().constFirst().caption, u"提示"_s);

    // Row 5 (sid 20) first, then row 0 (sid 25): the send page's list gets them in that order.
    // Row 5 by its check box, row 0 by Space on the current row.
    auto* grid = child<QTableView>(u"wwDBGrid1"_s);
    // Clicks near the left edge of row 5's Select cell, then QTRY waits until the model has
    // recorded the check.
    const QRect cell = grid->visualRect(model->index(5, SentRecordsModel::Select));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
    QTRY_VERIFY(model->isSelected(5));
    // Space toggles the check of the current row even though the current cell is in the Status
    // column.
    grid->setCurrentIndex(model->index(0, SentRecordsModel::Status));
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Space);
    QCOMPARE(counter(u"selmobno"_s), u"2"_s);
    RecipientList list;
    list.SetText(u"13700000000"_s);
    // The lambda appends whatever resendRequested carries, through ResendText, to a list that
    // already holds one number.
    connect(m_page.get(), &TForm8::resendRequested, this,
            [&list](const QStringList& mobnos) { list.SetText(ResendText(list.Text(), mobnos)); });
    QSignalSpy resent(m_page.get(), &TForm8::resendRequested);
    QTest::mouseClick(child<QPushButton>(u"btsend"_s), Qt::LeftButton);
    QCOMPARE(resent.size(), 1);
    // Day 20's numbers come before day 25's because that was the order of checking, not the order
    // of the listing; each number lands on its own line.
    QCOMPARE(list.Text(), u"13700000000\r\n13800020\r\n13900020\r\n13800025\r\n13900025\r\n"_s);
}

void tst_SentRecordsPage::deleteSelected()
{
    chooseTreeItem(u"短信发送记录[全部]"_s);
    // Delete with nothing checked also only prompts.
    QTest::mouseClick(child<QPushButton>(u"btde"_s), Qt::LeftButton);
    QCOMPARE(m_boxes->texts(), QStringList{u"记录为空.请选择记录！"_s});

    SentRecordsModel* model = m_page->model();
    // Rows 1 and 24 are days 24 and 1. The delete removes both from the model and the table and
    // clears the selection.
    model->setSelected(1, true);
    model->setSelected(24, true);
    QTest::mouseClick(child<QPushButton>(u"btde"_s), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 23);
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);
    QCOMPARE(counter(u"allmobno"_s), u"25"_s); // the count of the listing before the delete
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send WHERE uid = 'acct'"_s).toInt(), 23);
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM send WHERE msg IN ('消息24', '消息1')"_s).toInt(), 0);
    // Row 1 now holds day 23, so the rows below the deleted one have moved up.
    QCOMPARE(model->index(1, SentRecordsModel::Message).data().toString(), u"消息23"_s);
}

void tst_SentRecordsPage::copyAndSaveNumbers()
{
    chooseTreeItem(u"短信发送记录[全部]"_s);
    // The copy button takes the current row, day 25, and turns its commas into CRLF on the
    // clipboard.
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton5"_s), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), u"13800025\r\n13900025"_s);
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Plain);
    QCOMPARE(m_boxes->texts(), QStringList{u"已复制。按Ctrl+V粘贴号码。"_s});
    m_boxes->clear();

    // ".text" goes after any name, also one ending in ".txt"; GBK, no byte-order mark.
    m_db->exec(u"UPDATE send SET mobno = '号码1,2,' WHERE msg = '消息25'"_s);
    // Choosing another listing and then the full one again reloads the rows after the direct
    // UPDATE, so the save uses the new numbers.
    chooseTreeItem(u"发送成功"_s);
    chooseTreeItem(u"短信发送记录[全部]"_s);
    QTemporaryDir dir;
    FileDialogRecorder dialogs;
    // The answered name already ends in .txt, yet the file is written as a.txt.text and no a.txt
    // appears. The dialog offers both filters.
    dialogs.queueAnswer(dir.filePath(u"a.txt"_s));
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
    const QString written = dir.filePath(u"a.txt.text"_s);
    QCOMPARE(dialogs.entries().constFirst().filter, u"*.txt (*.txt);;*.text (*.text)"_s);
    QCOMPARE(m_boxes->texts(), QStringList{u"成功导出至："_s + written});
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // ToGbk gives the expected bytes, and both commas of "号码1,2,", the trailing one included,
    // become CRLF.
    QCOMPARE(file.readAll(), ToGbk(u"号码1\r\n2\r\n"_s));
    QVERIFY(!QFile::exists(dir.filePath(u"a.txt"_s)));
    m_boxes->clear();

    // A folder that cannot be written: the general error box, no success message.
    dialogs.queueAnswer(dir.filePath(u"missing/b"_s));
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
    QCOMPARE(m_boxes->entries().size(), 1);
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Error);

    // Cancelled: nothing happens.
    m_boxes->clear();
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
    QVERIFY(m_boxes->entries().isEmpty());
}

void tst_SentRecordsPage::exportSearchOldestFirst()
{
    // The search covers 3 to 5 May. The padded key still matches "消息3" and the other messages, so
    // the spaces are dropped, and the rows of days 3, 4 and 5 qualify.
    child<QDateEdit>(u"sdate"_s)->setDate(QDate(2024, 5, 3));
    child<QDateEdit>(u"edate"_s)->setDate(QDate(2024, 5, 5));
    child<QLineEdit>(u"mobkey"_s)->setText(u" 消息 "_s);
    QTest::mouseClick(child<QPushButton>(u"btsch"_s), Qt::LeftButton);
    QCOMPARE(counter(u"allmobno"_s), u"3"_s);

    QTemporaryDir dir;
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;
    const QString workbook = dir.filePath(u"记录.xlsx"_s);
    dialogs.queueAnswer(workbook);
    // The success box may arrive later, so the check retries for up to 10 000 ms.
    QTest::mouseClick(child<QPushButton>(u"btexou"_s), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList{u"数据导出成功!"_s}, 10'000);
    const XlsxReader::Sheet sheet = XlsxReader::Read(workbook);
    QStringList cells;
    // Columns 1, 2 and 4 are read, header row included, and an empty cell reads as a null string.
    // The sheet lists the search oldest first.
    for (int row = 1; row <= sheet.maxRow; ++row)
        for (int column : {1, 2, 4})
            cells.append(sheet.cell(row, column) ? sheet.cell(row, column)->text : QString());
    QCOMPARE(cells, (QStringList{u"手机号码"_s, u"状态"_s, u"短信内容"_s,       //
                                 u"13800003,13900003"_s, u"成功"_s, u"消息3"_s, //
                                 u"13800004,13900004"_s, u"成功"_s, u"消息4"_s, //
                                 u"13800005,13900005"_s, u"失败"_s, u"消息5"_s}));
    // The export leaves the on-screen listing as it was.
    QCOMPARE(m_page->model()->rowCount(), 3);
}

QTEST_MAIN(tst_SentRecordsPage)
#include "tst_sent_records_page.moc"
