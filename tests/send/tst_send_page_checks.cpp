// The send page's additions for planning a job: the cost preview under the counters and
// the number check window with its delete buttons.
#include "common/account_state.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "send/number_check_window.h"
#include "send/send_page.h"
#include "store/database.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Qt Test fixture whose init points the program folder at a temporary directory and builds a page
// over a database that is never opened; cleanup undoes the folder setting.
class tst_SendPageChecks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void costPreview_data();
    void costPreview();
    void costPreviewOfLongList();
    void numberCheckAndDeletes();
    void reportGoesStaleWhenListChanges();
    void unknownRegionIsReported();

private:
    NumberCheckWindow* runCheck();
    // Text of a named label in the check window.
    QString figure(NumberCheckWindow* window, const QString& name) { return window->findChild<QLabel*>(name)->text(); }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Database> m_db;
    AccountState m_account;
    std::unique_ptr<TForm3> m_page;
};

void tst_SendPageChecks::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    // Program folder files such as pelta.ini are written to and read from the temporary folder.
    SetProgramFolderForTesting(m_folder->path());
    m_db = std::make_unique<Database>(m_folder->filePath(u"db.db"_s), u"pw"_s); // never opened here
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    m_account.balance = u"100"_s;
    m_page = std::make_unique<TForm3>(m_account, *m_db);
    m_page->resize(900, 600);
    m_page->show();
}

void tst_SendPageChecks::cleanup()
{
    m_page.reset();
    m_db.reset();
    SetProgramFolderForTesting({});
    m_folder.reset();
}

void tst_SendPageChecks::costPreview_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("balance");
    QTest::addColumn<double>("unitPrice");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refused");

    // Three tokens, two of them deliverable: the preview counts the two, the balance check
    // weighs all three, as the job does.
    const QString three = u"13812345678\r\n13912345678\r\n123"_s;
    // 10 characters is 1 part: 2 deliverable numbers times 1 part = 2.
    QTest::newRow("one part") << three << 10 << u"100"_s << 0.1 << u"预计 2 个号码 × 1 条 = 2 条，余额 100 条"_s
                              << false;
    // 71 characters is 2 parts: 2 * 2 = 4.
    QTest::newRow("two parts") << three << 71 << u"100"_s << 0.1 << u"预计 2 个号码 × 2 条 = 4 条，余额 100 条"_s
                               << false;
    // The balance check weighs all 3 tokens: 3 * 2 * 0.1 = 0.6, more than 0.5, so it is refused.
    QTest::newRow("balance short by the undeliverable token")
        << three << 71 << u"0.5"_s << 0.1 << u"预计 2 个号码 × 2 条 = 4 条，余额 0.5 条"_s << true;
    // 0.6 against 0.6 is enough.
    QTest::newRow("balance exactly enough")
        << three << 71 << u"0.6"_s << 0.1 << u"预计 2 个号码 × 2 条 = 4 条，余额 0.6 条"_s << false;
    // A balance of 0 is refused.
    QTest::newRow("guest") << u"13812345678"_s << 5 << u"0"_s << 0.1 << u"预计 1 个号码 × 1 条 = 1 条，余额 0 条"_s
                           << true;
    // A balance that is not a number is refused, yet it is shown as given.
    QTest::newRow("balance not a number")
        << u"13812345678"_s << 5 << u"abc"_s << 0.1 << u"预计 1 个号码 × 1 条 = 1 条，余额 abc 条"_s << true;
    // An empty list costs nothing and is not refused.
    QTest::newRow("empty list") << QString() << 5 << u"0"_s << 0.1 << u"预计 0 个号码 × 1 条 = 0 条，余额 0 条"_s
                                << false;
}

void tst_SendPageChecks::costPreview()
{
    QFETCH(QString, list);
    QFETCH(int, characters);
    QFETCH(QString, balance);
    QFETCH(double, unitPrice);
    QFETCH(QString, expected);
    QFETCH(bool, refused);

    m_account.balance = balance;
    m_account.unitPrice = unitPrice;
    m_page->showAccount();
    m_page->recipients().SetText(list);
    m_page->setMessageText(QString(characters, u'字'));
    auto* cost = m_page->findChild<QLabel*>(u"cost"_s);
    QCOMPARE(cost->text(), expected);
    // A refusal shows both in the refused property and as red in the style sheet.
    QCOMPARE(cost->property("refused").toBool(), refused);
    QCOMPARE(cost->styleSheet().contains(u"red"_s), refused);
}

void tst_SendPageChecks::costPreviewOfLongList()
{
    // A long list is counted once its edits pause; the last edit counts.
    QStringList numbers;
    for (int i = 0; i < 20000; ++i)
        numbers.append(u"138%1"_s.arg(i, 8, 10, QChar(u'0')));
    m_page->recipients().SetText(numbers.join(u"\r\n"_s));
    // An undeliverable token: counted by hm, left out of the preview.
    m_page->recipients().AppendLine(u"12"_s);
    auto* cost = m_page->findChild<QLabel*>(u"cost"_s);
    QTRY_COMPARE(cost->text(), u"预计 20000 个号码 × 1 条 = 20000 条，余额 100 条"_s);
    QCOMPARE(m_page->findChild<QLabel*>(u"hm"_s)->text(), u"20001"_s);
}

NumberCheckWindow* tst_SendPageChecks::runCheck()
{
    // Clicks btcheck and waits up to 20 s for the check to end; returns null if no window opened.
    QTest::mouseClick(m_page->findChild<QPushButton*>(u"btcheck"_s), Qt::LeftButton);
    auto* window = m_page->findChild<NumberCheckWindow*>();
    if (window && !QTest::qWaitFor([window] { return !window->isChecking(); }, 20000))
        qWarning("the number check did not end");
    return window;
}

void tst_SendPageChecks::numberCheckAndDeletes()
{
    m_page->setOptedOutSource([] { return QSet<QString>{u"13900001111"_s}; });
    m_page->recipients().SetText(u"13812345678\r\nabc\r\n13812345678\r\n13900001111\r\n01012345678"_s);
    NumberCheckWindow* window = runCheck();
    QVERIFY(window);
    QVERIFY(!window->isChecking());
    QCOMPARE(figure(window, u"total"_s), u"5"_s);
    QCOMPARE(figure(window, u"mobile"_s), u"3"_s);
    QCOMPARE(figure(window, u"fixedLine"_s), u"1"_s);
    QCOMPARE(figure(window, u"invalid"_s), u"1"_s);
    QCOMPARE(figure(window, u"duplicates"_s), u"1"_s);
    QCOMPARE(figure(window, u"optedOut"_s), u"1"_s);

    // Deleting duplicates removes the second copy only, then disables its own button.
    QTest::mouseClick(window->findChild<QPushButton*>(u"btdeldup"_s), Qt::LeftButton);
    QCOMPARE(m_page->recipients().Text(), u"13812345678\r\nabc\r\n13900001111\r\n01012345678"_s);
    QCOMPARE(figure(window, u"duplicates"_s), u"0"_s);
    QVERIFY(!window->findChild<QPushButton*>(u"btdeldup"_s)->isEnabled());
    QTest::mouseClick(window->findChild<QPushButton*>(u"btdelinvalid"_s), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton*>(u"btdeloptout"_s), Qt::LeftButton);
    // Removing abc and the opted-out number leaves 2.
    QCOMPARE(m_page->recipients().Text(), u"13812345678\r\n01012345678"_s);
    QCOMPARE(m_page->findChild<QLabel*>(u"hm"_s)->text(), u"2"_s);
    QCOMPARE(figure(window, u"total"_s), u"2"_s);
}

void tst_SendPageChecks::reportGoesStaleWhenListChanges()
{
    m_page->recipients().SetText(u"abc\r\nabc"_s);
    NumberCheckWindow* window = runCheck();
    QVERIFY(window);
    QVERIFY(!window->isChecking());
    auto* deleteInvalid = window->findChild<QPushButton*>(u"btdelinvalid"_s);
    QVERIFY(deleteInvalid->isEnabled());
    // A list change makes the report stale: the delete buttons are disabled and the state label
    // says so.
    m_page->recipients().AppendLine(u"13812345678"_s);
    QVERIFY(!deleteInvalid->isEnabled());
    QCOMPARE(window->findChild<QLabel*>(u"state"_s)->text(), u"号码列表已改变，请重新检查。"_s);
    // Checking again brings the buttons back, with the new list's figures.
    QTest::mouseClick(window->findChild<QPushButton*>(u"btrecheck"_s), Qt::LeftButton);
    QTRY_VERIFY(!window->isChecking());
    QCOMPARE(figure(window, u"mobile"_s), u"1"_s);
    QVERIFY(deleteInvalid->isEnabled());
}

void tst_SendPageChecks::unknownRegionIsReported()
{
    // An unknown region in pelta.ini is named in the state label, and the figures are shown as
    // "-".
    WriteIniValue(DataFile(u"pelta.ini"_s), u"numbercheck"_s, u"region"_s, u"ZZ"_s);
    m_page->recipients().SetText(u"13812345678"_s);
    NumberCheckWindow* window = runCheck();
    QVERIFY(window);
    QVERIFY(!window->isChecking());
    QVERIFY(window->findChild<QLabel*>(u"state"_s)->text().contains(u"ZZ"_s));
    QCOMPARE(figure(window, u"total"_s), u"-"_s);
}

QTEST_MAIN(tst_SendPageChecks)
#include "tst_send_page_checks.moc"
