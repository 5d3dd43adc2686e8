/*
 * Tests the replies page, whose fetches ask an answer source on a worker thread and store the
 * replies it returns. AnswerQueue hands out one scripted answer per fetch and records how often,
 * and for which uid, it was asked. init installs that queue, sets a short poll interval and shows
 * the page before the account is filled in; the timer starts only once runShowHandlingOnce is
 * called. The tests cover when polling stops, a timed poll that never shows the busy state next to
 * a pressed refresh that does, the order in which numbers are answered, deleting under a search,
 * and exporting a search with names from the telbook table.
 */
#include "common/account_state.h"
#include "common/background_task.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "replies/replies_model.h"
#include "replies/replies_page.h"
#include "store/store_fixture.h"
#include "store/xlsx_reader.h"
#include "store_ui/spreadsheet_export_action.h"
#include "support/find_child.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// Registered so that the data column and the argument of the fetchFinished spy can hold the
// outcome.
Q_DECLARE_METATYPE(ReplyFetchOutcome)

// Answers handed out one per fetch, on the worker thread; an empty queue answers "0".
struct AnswerQueue
{
    // Guards every field, since next runs on the worker thread while callCount is read on the test
    // thread.
    QMutex mutex;
    QStringList answers;
    int calls = 0;
    // The uid of the latest call, used to check that the page passes the account trimmed.
    QString uid;

    QString next(const QString& id)
    {
        QMutexLocker lock(&mutex);
        ++calls;
        uid = id;
        // An exhausted queue answers "0", which the page reports as ReplyFetchOutcome::None.
        if (answers.isEmpty())
            return u"0"_s;
        QString answer = answers.takeFirst();
        // The literal "fail" makes this call throw, which the page reports as Failed with nothing
        // stored.
        if (answer == u"fail"_s)
            throw std::runtime_error("connection dropped");
        return answer;
    }
    int callCount()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

class tst_RepliesPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pollingEndsAtFirstStoreOrFailure_data();
    void pollingEndsAtFirstStoreOrFailure();
    void pollingNeverLooksBusy();
    void answerInSelectionOrder();
    void deleteCurrentKeepsSearch();
    void exportSearchWithNames();

private:
    template <typename W> W* child(const QString& name) { return ChildOf<W>(m_page.get(), name); }
    QString counter(const QString& name) { return child<QLineEdit>(name)->text(); }

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    // Shared so that the lambda given to the page holds its own reference to the queue.
    std::shared_ptr<AnswerQueue> m_answers;
    AccountState m_account;
    std::unique_ptr<TForm6> m_page;
};

void tst_RepliesPage::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    // One telbook entry, so 13800000001 shows the name 张三 and any other number shows no name.
    m_db->exec(u"INSERT INTO telbook (mobno, tname, uid) VALUES ('13800000001', '张三', 'acct')"_s);
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_answers = std::make_shared<AnswerQueue>();
    m_account = AccountState{};
    m_page = std::make_unique<TForm6>(m_account, *m_db);
    // The lambda copies the shared pointer and passes only the uid on; its second argument is
    // ignored.
    m_page->setAnswerSource([answers = m_answers](const QString& uid, const QString&) { return answers->next(uid); });
    // A short interval makes the timed fetches follow each other closely.
    m_page->setPollInterval(30);
    m_page->resize(1000, 600);
    m_page->show();
    // The account is filled in after show, with spaces around the uid that the page trims before
    // asking.
    m_account.uid = u" acct "_s;
    m_account.pwd = u"pw"_s;
}

void tst_RepliesPage::cleanup()
{
    m_page.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
}

void tst_RepliesPage::pollingEndsAtFirstStoreOrFailure_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<ReplyFetchOutcome>("outcome");
    QTest::addColumn<int>("rows");
    // A record has the form number|text|port|time. The ^ in the text is shown as a space, and the
    // number picks up its telbook name.
    QTest::newRow("stored") << u"13800000001|好的^谢谢|106|2024-05-06 07:08:09\r\n"_s << ReplyFetchOutcome::Stored << 1;
    QTest::newRow("request failed") << u"fail"_s << ReplyFetchOutcome::Failed << 0;
    // Records are split on <br>. The malformed middle record makes the outcome Failed, yet the two
    // good records are still stored.
    QTest::newRow("bad record among good")
        << u"13800000001|a|1|2024-05-06 07:08:09<br>bad|rec<br>13900000002|b|2|2024-05-06 07:08:10\n"_s
        << ReplyFetchOutcome::Failed << 2;
}

void tst_RepliesPage::pollingEndsAtFirstStoreOrFailure()
{
    QFETCH(QString, last);
    QFETCH(ReplyFetchOutcome, outcome);
    QFETCH(int, rows);
    // Two answers with nothing to store come first, then the row's answer, so polling must go on
    // through "0" and an empty reply and stop at the third.
    m_answers->answers = {u"0"_s, QString(), last};
    QSignalSpy fetched(m_page.get(), &TForm6::fetchFinished);
    QVERIFY(!m_page->pollTimer()->isActive());
    m_page->runShowHandlingOnce();
    QVERIFY(m_page->pollTimer()->isActive());
    // Covered by another window, the page keeps asking.
    m_page->hide();
    QTRY_COMPARE(fetched.size(), 3);
    QCOMPARE(fetched.at(0).at(0).value<ReplyFetchOutcome>(), ReplyFetchOutcome::None);
    QCOMPARE(fetched.at(1).at(0).value<ReplyFetchOutcome>(), ReplyFetchOutcome::None);
    QCOMPARE(fetched.at(2).at(0).value<ReplyFetchOutcome>(), outcome);
    // The third fetch ends polling whatever its outcome.
    QVERIFY(!m_page->pollTimer()->isActive());
    QCOMPARE(m_answers->uid, u"acct"_s);
    // Nothing is left to ask: the timer is stopped and every fetch has reported.
    QCoreApplication::processEvents();
    QCOMPARE(m_answers->callCount(), 3);
    QCOMPARE(counter(u"allmobno"_s), QString::number(rows));
    // Neither a failed request nor a bad record raises a message box.
    QVERIFY(m_boxes->entries().isEmpty());
    if (rows == 1) {
        QCOMPARE(child<QLineEdit>(u"DBEdit2"_s)->text(), u"张三"_s);
        QCOMPARE(child<QPlainTextEdit>(u"DBMemo1"_s)->toPlainText(), u"好的 谢谢"_s);
        QCOMPARE(child<QLineEdit>(u"DBEdit4"_s)->text(), u"2024-05-06 07:08:09"_s);
    }
    // The button still fetches after polling has ended, and does not restart it.
    m_answers->answers = {u"13700000003|later|1|20240507000000\n"_s};
    // The queued answer gives its time without separators, which is accepted, and the new reply
    // becomes the current row.
    child<QPushButton>(u"LbSpeedButton1"_s)->click();
    QTRY_COMPARE(fetched.size(), 4);
    QCOMPARE(counter(u"allmobno"_s), QString::number(rows + 1));
    QCOMPARE(child<QLineEdit>(u"DBEdit1"_s)->text(), u"13700000003"_s);
    QVERIFY(!m_page->pollTimer()->isActive());
}

// A poll runs unseen: while one waits for the gateway the cursor stays as it is and the
// page's controls stay usable. Only "刷新接收", which the user pressed, shows work under way.
void tst_RepliesPage::pollingNeverLooksBusy()
{
    // The worker releases entered when it reaches the source and then waits on release, so the
    // test can inspect the page in the middle of a fetch. Every call of the source needs one
    // release, or its worker stays blocked.
    QSemaphore entered;
    QSemaphore release;
    m_page->setAnswerSource([&entered, &release](const QString&, const QString&) {
        entered.release();
        release.acquire();
        return u"0"_s;
    });
    QSignalSpy fetched(m_page.get(), &TForm6::fetchFinished);
    m_page->poll(); // as a tick of the timer does
    // Waiting on entered makes sure the fetch is running before the busy checks.
    QTRY_COMPARE(entered.available(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(!BusyScope::isBusy(m_page.get()));
    QVERIFY(child<QPushButton>(u"btsch"_s)->isEnabled());
    QVERIFY(child<QLineEdit>(u"keystr"_s)->isEnabled());
    // The button is refused while the poll is under way: one fetch at a time.
    child<QPushButton>(u"LbSpeedButton1"_s)->click();
    QVERIFY(!BusyScope::isBusy(m_page.get()));
    release.release();
    QTRY_COMPARE(fetched.size(), 1);
    // Takes the one token the poll left in entered. A second token would mean the refused click
    // had started a fetch, and the next wait on available() would start from the wrong count.
    QVERIFY(entered.tryAcquire(1));

    // A pressed refresh, by contrast, shows the busy state, an override cursor and a disabled
    // search button until its fetch reports.
    child<QPushButton>(u"LbSpeedButton1"_s)->click();
    QTRY_COMPARE(entered.available(), 1);
    QVERIFY(BusyScope::isBusy(m_page.get()));
    QVERIFY(QGuiApplication::overrideCursor() != nullptr);
    QVERIFY(!child<QPushButton>(u"btsch"_s)->isEnabled());
    release.release();
    QTRY_COMPARE(fetched.size(), 2);
    QVERIFY(!BusyScope::isBusy(m_page.get()));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void tst_RepliesPage::answerInSelectionOrder()
{
    QSignalSpy fetched(m_page.get(), &TForm6::fetchFinished);
    m_answers->answers = {u"111|a|1|20240101000000<br>222|b|1|20240101000001<br>111|c|1|20240101000002\n"_s};
    m_page->runShowHandlingOnce();
    QTRY_COMPARE(fetched.size(), 1);
    QSignalSpy answered(m_page.get(), &TForm6::answerRequested);
    // btsend with nothing checked raises one box and emits nothing.
    child<QPushButton>(u"btsend"_s)->click();
    QCOMPARE(answered.size(), 0);
    QCOMPARE(m_boxes->entries().size(), 1);
    QCOMPARE(m_boxes->entries().first().text, u"请选择记录！"_s);

    RepliesModel* model = m_page->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->rowCount(), 3); // newest first: 111 c, 222 b, 111 a
    // Checking rows 1, 2 and 0 yields 222, 111, 111: the signal follows the order of checking and
    // keeps the repeated number.
    for (int row : {1, 2, 0})
        model->setData(model->index(row, RepliesModel::Select), Qt::Checked, Qt::CheckStateRole);
    QCOMPARE(counter(u"selmobno"_s), u"3"_s);
    child<QPushButton>(u"btsend"_s)->click();
    QCOMPARE(answered.size(), 1);
    QCOMPARE(answered.first().first().toStringList(), (QStringList{u"222"_s, u"111"_s, u"111"_s}));

    // CheckBox1 checks all three rows, clearing it unchecks them all, and unchecking one row after
    // checking all again leaves two.
    auto* all = child<QCheckBox>(u"CheckBox1"_s);
    all->setChecked(true);
    QCOMPARE(counter(u"selmobno"_s), u"3"_s);
    all->setChecked(false);
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);
    all->setChecked(true);
    model->setData(model->index(0, RepliesModel::Select), Qt::Unchecked, Qt::CheckStateRole);
    QCOMPARE(counter(u"selmobno"_s), u"2"_s);
}

void tst_RepliesPage::deleteCurrentKeepsSearch()
{
    QSignalSpy fetched(m_page.get(), &TForm6::fetchFinished);
    m_answers->answers = {u"13800000001|a|1|20240101000000<br>13900000002|b|1|20240101000001<br>"
                          u"13800000005|c|1|20240101000002\n"_s};
    m_page->runShowHandlingOnce();
    QTRY_COMPARE(fetched.size(), 1);
    // Index 0 of ComboBox1 searches by number. The padded " 138 " still matches both 138 numbers,
    // so the key is trimmed.
    child<QComboBox>(u"ComboBox1"_s)->setCurrentIndex(0);
    child<QLineEdit>(u"keystr"_s)->setText(u" 138 "_s);
    child<QPushButton>(u"btsch"_s)->click();
    QCOMPARE(counter(u"allmobno"_s), u"2"_s);
    // Newest first, the search lists 13800000005 and then 13800000001, and btnt makes the second
    // row current.
    child<QPushButton>(u"btnt"_s)->click();
    QCOMPARE(child<QLineEdit>(u"DBEdit1"_s)->text(), u"13800000001"_s);
    // Only the current row goes, whatever is selected; the search's restriction stays.
    m_page->model()->selectAll();
    child<QPushButton>(u"btde"_s)->click();
    QCOMPARE(counter(u"allmobno"_s), u"1"_s);
    QCOMPARE(child<QLineEdit>(u"DBEdit1"_s)->text(), u"13800000005"_s);
    // Two of the three stored replies remain, and the delete raised no box.
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM backsms"_s).toInt(), 2);
    QVERIFY(m_boxes->entries().isEmpty());
}

void tst_RepliesPage::exportSearchWithNames()
{
    QSignalSpy fetched(m_page.get(), &TForm6::fetchFinished);
    m_answers->answers = {u"13800000001|收到|1069|20240101000000<br>13900000002|不要|1069|20240101000001<br>"
                          u"13700000003|收到^谢谢|1070|20240101000002\n"_s};
    m_page->runShowHandlingOnce();
    QTRY_COMPARE(fetched.size(), 1);
    // Index 1 searches the reply text, where "收到" matches "收到" and "收到^谢谢" but not "不要".
    child<QComboBox>(u"ComboBox1"_s)->setCurrentIndex(1);
    child<QLineEdit>(u"keystr"_s)->setText(u"收到"_s);
    child<QPushButton>(u"btsch"_s)->click();
    QCOMPARE(counter(u"allmobno"_s), u"2"_s);

    QTemporaryDir dir;
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;
    const QString workbook = dir.filePath(u"回复.xlsx"_s);
    // The success box may arrive later, so the check retries for up to 10 000 ms.
    dialogs.queueAnswer(workbook);
    child<QPushButton>(u"btexou"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList{u"数据导出成功!"_s}, 10'000);
    const XlsxReader::Sheet sheet = XlsxReader::Read(workbook);
    QStringList cells;
    // Columns 1, 2, 3 and 5 are read. Rows follow the listing, newest first, the unknown number
    // has an empty name cell, and ^ is written as a space.
    for (int row = 1; row <= sheet.maxRow; ++row)
        for (int column : {1, 2, 3, 5})
            cells.append(sheet.cell(row, column) ? sheet.cell(row, column)->text : QString());
    QCOMPARE(cells, (QStringList{u"回复手机号码"_s, u"名片夹姓名"_s, u"端口"_s, u"回复内容"_s, //
                                 u"13700000003"_s, QString(), u"1070"_s, u"收到 谢谢"_s,       //
                                 u"13800000001"_s, u"张三"_s, u"1069"_s, u"收到"_s}));
}

QTEST_MAIN(tst_RepliesPage)
#include "tst_replies_page.moc"
