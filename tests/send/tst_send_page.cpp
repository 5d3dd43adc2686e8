// The send page against the stand-in gateway and a temporary database: the number box and
// its count, the message counters, a whole send job with the notice box, the long-text
// question, the forbidden words of keyword.txt, the entry box and the news panel.

#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/text.h"
#include "gateway_sim.h"
#include "send/number_list_edit.h"
#include "send/personal_message.h"
#include "send/send_page.h"
#include "send/send_plan_store.h"
#include "store/store_fixture.h"
#include "store/xlsx_reader.h"
#include "store_ui/spreadsheet_export_action.h"
#include "support/find_child.h"
#include "support/temp_program_folder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFrame>
#include <QHash>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Qt Test fixture for the send page: init builds a new gateway simulator, database, message box
// recorder, program folder and page before each test function, and cleanup takes them down again,
// so every slot starts with a balance of 100, an empty list and no queued answers.
class tst_SendPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void numberBoxAndListStayEqual();
    void messageCounters_data();
    void messageCounters();
    void typedNumbers_data();
    void typedNumbers();
    void jobOfThreeNumbers();
    void noticeBoxDuringJob();
    void fileButtons();
    void longTextQuestion_data();
    void longTextQuestion();
    void forbiddenWordsMarked_data();
    void forbiddenWordsMarked();
    void forbiddenWordQuestion_data();
    void forbiddenWordQuestion();
    void newsText();
    void unfinishedPlanAfterLogIn_data();
    void unfinishedPlanAfterLogIn();
    void refusalThenSendAgain();
    void anotherSenderHoldsTheDatabase();
    void scheduledSending_data();
    void scheduledSending();
    void personalisedPreviewBeforeSending();

private:
    // Finds a named child of the current page through ChildOf; callers use the result directly, so
    // each name they pass must exist on the page.
    template <typename T> T* child(const QString& name) { return ChildOf<T>(m_page.get(), name); }
    QString label(const QString& name) { return child<QLabel>(name)->text(); }
    // Clicks btsend and, if that started a job, waits up to 30 s for jobFinished; a job stopped by
    // a question or refusal returns at once.
    void runJob();
    // Types the text into `txt` as an input method does, one character at a time.
    void typeMessage(const QString& text);

    std::unique_ptr<GatewaySim> m_sim;
    std::unique_ptr<TempProgramFolder> m_programFolder;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    // The page is built over this object: the tests change it and call showAccount to update the
    // page, and a finished job writes its new balance back into it.
    AccountState m_account;
    // Declared last and reset first in cleanup, because the page is built over m_account and
    // *m_db.
    std::unique_ptr<TForm3> m_page;
};

void tst_SendPage::init()
{
    GatewaySim::Options options;
    options.replyEvery = 0;
    m_sim = std::make_unique<GatewaySim>(options);
    // Without a listening simulator no request could be answered, so the test stops here with the
    // simulator's own error text.
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    InstallConfig config = m_sim->installConfig();
    // The simulator's install config, given the test database password, is made current before the
    // store and page are built; cleanup puts the defaults back so later tests are not affected.
    config.databasePassword = kTestPassword;
    InstallConfig::setCurrent(config);
    // The gateway's balance of 100 matches m_account.balance below, so the page and the gateway
    // start out equal.
    m_sim->setAccount(u"acct"_s, u"pw"_s, 100);
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_programFolder = std::make_unique<TempProgramFolder>();
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    m_account.pwd = u"pw"_s;
    m_account.balance = u"100"_s;
    m_page = std::make_unique<TForm3>(m_account, *m_db);
    // Zero pauses keep jobs and news fetches from waiting between steps.
    m_page->setJobPause(0ms);
    m_page->setNewsDelay(0ms);
    m_page->resize(900, 600);
    // Visibility checks such as Panel2's isVisible only hold for a page that is shown.
    m_page->show();
}

void tst_SendPage::cleanup()
{
    // Page first, since it holds references to the account and the database; the simulator goes
    // last so the page never outlives it.
    m_page.reset();
    m_programFolder.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
    m_sim.reset();
    InstallConfig::setCurrent(InstallConfig::defaults());
}

void tst_SendPage::runJob()
{
    // The spy must exist before the click, or a job that ends during the click would emit
    // jobFinished unseen.
    QSignalSpy finished(m_page.get(), &TForm3::jobFinished);
    QTest::mouseClick(child<QPushButton>(u"btsend"_s), Qt::LeftButton);
    if (m_page->isJobRunning())
        QVERIFY(finished.wait(30'000));
}

void tst_SendPage::numberBoxAndListStayEqual()
{
    auto* mob = child<NumberListEdit>(u"mob"_s);
    mob->setFocus();
    // Return ends the first line; the next keyClicks give two tokens and a trailing comma, so 1 +
    // 2 + 1 empty token = 4.
    QTest::keyClicks(mob, u"13800000001"_s);
    QTest::keyClick(mob, Qt::Key_Return);
    QTest::keyClicks(mob, u"13800000002,13800000003,"_s);
    QCOMPARE(label(u"hm"_s), u"4"_s); // the trailing comma adds an empty token
    // In the list the Return key is stored as CRLF, while the box below shows the same break as a
    // plain LF.
    QCOMPARE(m_page->recipients().Text(), u"13800000001\r\n13800000002,13800000003,"_s);

    // Backspace removes the trailing comma and its empty token: 4 becomes 3.
    QTest::keyClick(mob, Qt::Key_Backspace);
    QCOMPARE(label(u"hm"_s), u"3"_s);

    // Changes made by the list (other pages, the buttons) show in the box.
    m_page->recipients().AppendLine(u"13900000004"_s);
    // The comma removed above is gone here too, and the appended number forms a third line.
    QCOMPARE(mob->toPlainText(), u"13800000001\n13800000002,13800000003\n13900000004"_s);
    QCOMPARE(label(u"hm"_s), u"4"_s);

    // Cursor inside the first line; LbSpeedButton6 then removes that line, leaving 2 + 1 = 3
    // tokens.
    mob->setCursorPosition({0, 2}); // first line
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton6"_s), Qt::LeftButton);
    QCOMPARE(mob->toPlainText(), u"13800000002,13800000003\n13900000004"_s);
    QCOMPARE(label(u"hm"_s), u"3"_s);

    // LbSpeedButton7 empties both the box and the list.
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton7"_s), Qt::LeftButton);
    QCOMPARE(mob->toPlainText(), QString());
    QCOMPARE(label(u"hm"_s), u"0"_s);
}

void tst_SendPage::messageCounters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QString>("parts");

    QTest::newRow("empty") << QString() << 70 << QString() << u"0"_s << u"1"_s;
    // An apostrophe is shown as a double quote, keeping the count at 4.
    QTest::newRow("apostrophe") << u"it's"_s << 70 << u"it\"s"_s << u"4"_s << u"1"_s;
    // Line breaks are removed from the text and not counted: three letters, 3 characters.
    QTest::newRow("three lines") << u"a\nb\nc"_s << 70 << u"abc"_s << u"3"_s << u"1"_s;
    // A trailing space is trimmed, so "ab " counts 2.
    QTest::newRow("trailing space") << u"ab "_s << 70 << u"ab"_s << u"2"_s << u"1"_s;
    // 70 characters fit one part at maxChars 70; the next row's 71 needs 2.
    QTest::newRow("70 Chinese") << QString(70, u'短') << 70 << QString(70, u'短') << u"70"_s << u"1"_s;
    QTest::newRow("71 Chinese") << QString(71, u'短') << 70 << QString(71, u'短') << u"71"_s << u"2"_s;
    // With maxChars 62, 63 characters exceed the limit and need 2 parts, so the part limit follows
    // maxChars rather than a fixed 70.
    QTest::newRow("signature of 8 bytes") << QString(63, u'短') << 62 << QString(63, u'短') << u"63"_s << u"2"_s;
}

void tst_SendPage::messageCounters()
{
    QFETCH(QString, typed);
    QFETCH(int, maxChars);
    QFETCH(QString, shown);
    QFETCH(QString, characters);
    QFETCH(QString, parts);

    m_account.maxChars = maxChars;
    // showAccount carries the new maxChars onto the page; the maxsmstxt label must then show it.
    m_page->showAccount();
    QCOMPARE(label(u"maxsmstxt"_s), QString::number(maxChars));

    auto* txt = child<QPlainTextEdit>(u"txt"_s);
    txt->setFocus();
    // Chinese text and line breaks arrive as an input method or a paste brings them, at once.
    const bool ascii =
        std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.unicode() >= 32 && c.unicode() < 128; });
    if (ascii)
        QTest::keyClicks(txt, typed);
    else
        txt->insertPlainText(typed);
    QCOMPARE(txt->toPlainText(), shown);
    QCOMPARE(label(u"zf"_s), characters);
    QCOMPARE(label(u"sendno"_s), parts);

    // The remembered text put back at log-in takes the same way.
    m_page->setMessageText(u"  "_s + typed + u"\r\n"_s);
    // The result equals what typing gave, so the two leading spaces and the trailing CRLF are
    // dropped.
    QCOMPARE(m_page->messageText(), shown);
    QCOMPARE(label(u"zf"_s), characters);
}

void tst_SendPage::typedNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("left"); // in the entry box afterwards
    QTest::addColumn<bool>("refused");

    // Accepted numbers move into the list and leave the entry box empty.
    QTest::newRow("mobile") << u"13800000001"_s << u"13800000001"_s << QString() << false;
    QTest::newRow("fixed line") << u"0105551234"_s << u"0105551234"_s << QString() << false;
    // Letters are removed before the check, leaving 13800000001.
    QTest::newRow("letters dropped") << u"138a0000b0001"_s << u"13800000001"_s << QString() << false;
    // Of 13 digits only the first 12 are kept.
    QTest::newRow("13th digit dropped") << u"1380000000123"_s << u"138000000012"_s << QString() << false;
    // Refused numbers stay in the entry box and a message box appears; here a first digit of 2 is
    // refused even at 10 digits.
    QTest::newRow("first digit 2") << u"2380000000"_s << QString() << u"2380000000"_s << true;
    // Nine digits are too short and are refused.
    QTest::newRow("nine digits") << u"138000000"_s << QString() << u"138000000"_s << true;
}

void tst_SendPage::typedNumbers()
{
    QFETCH(QString, typed);
    QFETCH(QString, list);
    QFETCH(QString, left);
    QFETCH(bool, refused);

    auto* inmob = child<QLineEdit>(u"inmob"_s);
    inmob->setFocus();
    QTest::keyClicks(inmob, typed);
    QTest::keyClick(inmob, Qt::Key_Return);
    QCOMPARE(m_page->recipients().Text(), list);
    QCOMPARE(inmob->text(), left);
    // Each refusal gives exactly one box with this text; accepted numbers give none.
    QCOMPARE(m_boxes->texts(), refused ? QStringList{u"号码格式有误！"_s} : QStringList{});
}

void tst_SendPage::jobOfThreeNumbers()
{
    m_page->recipients().SetText(u"13800000001\r\n13800000002\r\n13800000003"_s);
    m_page->setMessageText(u"周末促销全场八折欢迎"_s);
    auto* panel = child<QFrame>(u"Panel2"_s);
    auto* sendlog = child<QTextEdit>(u"sendlog"_s);
    // The notice panel is hidden before any job.
    QVERIFY(!panel->isVisible());

    runJob();

    // The whole log of a successful job: two start lines, one submission line for the single batch
    // of 3, the success count, the end line.
    QCOMPARE(sendlog->toPlainText().split(u'\n'),
             (QStringList{u"正在始初化.."_s, u"正在发送...请勿退出软件..."_s, u"第[ 1 ]次..[ 3 ]条。提交成功!"_s,
                          u"成功发送 [3] 条  "_s, u"任务完成。"_s}));
    // 3 numbers times 1 part taken from 100 gives 97.
    QCOMPARE(label(u"money"_s), u"97"_s);
    QCOMPARE(m_account.balance, u"97"_s);
    // After success the list, the box and its count are cleared.
    QVERIFY(m_page->recipients().IsEmpty());
    QCOMPARE(child<NumberListEdit>(u"mob"_s)->toPlainText(), QString());
    QCOMPARE(label(u"hm"_s), u"0"_s);
    QVERIFY(panel->isVisible());
    // Once the job ends, the close button and btsend are enabled again.
    QVERIFY(child<QPushButton>(u"LbSpeedButton4"_s)->isEnabled());
    QVERIFY(child<QPushButton>(u"btsend"_s)->isEnabled());
    const QList<SimRequest> calls = m_sim->requests(u"SendSMS"_s);
    // All three numbers go in one SendSMS request.
    QCOMPARE(calls.size(), 1);

    // A double-click on the box hides it and clears its log.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!panel->isVisible());
    QCOMPARE(sendlog->toPlainText(), QString());
}

void tst_SendPage::noticeBoxDuringJob()
{
    // A 1.5 s gateway delay keeps the job running long enough to check the page mid-job.
    m_sim->forceDelay(u"SendSMS"_s, 1500ms);
    m_page->recipients().SetText(u"13800000001\r\n13800000002\r\n13800000003"_s);
    m_page->setMessageText(u"会议改到周五"_s);
    auto* panel = child<QFrame>(u"Panel2"_s);
    auto* sendlog = child<QTextEdit>(u"sendlog"_s);
    auto* close = child<QPushButton>(u"LbSpeedButton4"_s);
    auto* btsend = child<QPushButton>(u"btsend"_s);
    QSignalSpy finished(m_page.get(), &TForm3::jobFinished);

    QTest::mouseClick(btsend, Qt::LeftButton);
    // Right after the click, before the job ends, the panel is shown and btsend is disabled.
    QVERIFY(panel->isVisible());
    QVERIFY(!btsend->isEnabled());
    QTRY_VERIFY(sendlog->toPlainText().contains(u"正在发送...请勿退出软件..."_s));
    // The close button stays disabled while the job runs.
    QVERIFY(!close->isEnabled());

    // Closed while the job runs: the job keeps writing to the cleared log and shows it at the end.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!panel->isVisible());
    QCOMPARE(sendlog->toPlainText(), QString());
    QVERIFY(finished.wait(30'000));
    QVERIFY(panel->isVisible());
    // Only the lines written after the panel was cleared remain; the two start lines were cleared
    // with it.
    QCOMPARE(sendlog->toPlainText().split(u'\n'),
             (QStringList{u"第[ 1 ]次..[ 3 ]条。提交成功!"_s, u"成功发送 [3] 条  "_s, u"任务完成。"_s}));
    QVERIFY(close->isEnabled());
    QVERIFY(btsend->isEnabled());

    // The close button both hides the panel and clears its log.
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QCOMPARE(sendlog->toPlainText(), QString());
}

void tst_SendPage::fileButtons()
{
    QTemporaryDir dir;
    const QString listFile = dir.filePath(u"名单.txt"_s);
    QFile file(listFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A name before the first number, a semicolon between two others and a closing CRLF.
    file.write(u"张三 13800000001\r\n13800000002;13800000003\r\n"_s.toUtf8());
    file.close();
    // These recorders answer the file dialogs and catch the opening of the workbook.
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;

    // "文本中提取": the file's content replaces the list, unparsed.
    m_page->recipients().SetText(u"13900000009"_s);
    dialogs.queueAnswer(listFile);
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
    QCOMPARE(m_page->recipients().Text(), u"张三 13800000001\r\n13800000002;13800000003\r\n"_s);
    QCOMPARE(label(u"hm"_s), u"2"_s);

    // A file that cannot be read leaves the list as it was and says why.
    dialogs.queueAnswer(dir.filePath(u"没有.txt"_s));
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton2"_s), Qt::LeftButton);
    QCOMPARE(label(u"hm"_s), u"2"_s);
    QCOMPARE(m_boxes->entries().size(), 1);
    // The failure is reported as an Error box, and the list count stays at 2.
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Error);
    m_boxes->clear();

    // "导出号码": one row per token under the heading, the semicolon splitting too.
    const QString workbook = dir.filePath(u"号码.xlsx"_s);
    dialogs.queueAnswer(workbook);
    QTest::mouseClick(child<QPushButton>(u"LbSpeedButton8"_s), Qt::LeftButton);
    // The success box is awaited for up to 10 s, as it is expected only once the export has
    // completed.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList{u"数据导出成功!"_s}, 10'000);
    // The exported workbook is opened right after the export.
    QCOMPARE(opened.opened(), QStringList{workbook});
    const XlsxReader::Sheet sheet = XlsxReader::Read(workbook);
    QStringList column;
    // Rows are read from 1 to maxRow in column 1; an absent cell is put down as "<missing>" so a
    // gap cannot pass for an empty string.
    for (int row = 1; row <= sheet.maxRow; ++row)
        column.append(sheet.cell(row, 1) ? sheet.cell(row, 1)->text : u"<missing>"_s);
    // Heading, then the name joined to its number without the space, the two numbers the semicolon
    // split, and an empty last row from the closing line break.
    QCOMPARE(column, (QStringList{u"手机号码"_s, u"张三13800000001"_s, u"13800000002"_s, u"13800000003"_s, QString()}));
}

void tst_SendPage::longTextQuestion_data()
{
    QTest::addColumn<int>("characters");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<QString>("balance");

    // 70 characters: no question, 3 numbers times 1 part, 100 - 3 = 97.
    QTest::newRow("70, no question") << 70 << false << MessageBoxes::Answer::Ok << u"97"_s;
    // 71 characters: 2 parts each, 100 - 3 * 2 = 94.
    QTest::newRow("71, OK") << 71 << true << MessageBoxes::Answer::Ok << u"94"_s;
    // Cancel stops the job, so the balance stays 100.
    QTest::newRow("71, Cancel") << 71 << true << MessageBoxes::Answer::Cancel << u"100"_s;
}

void tst_SendPage::longTextQuestion()
{
    QFETCH(int, characters);
    QFETCH(bool, asked);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(QString, balance);

    m_page->recipients().SetText(u"13800000001\r\n13800000002\r\n13800000003"_s);
    m_page->setMessageText(QString(characters, u'文'));
    // Queued before the click, because the question is asked during runJob; in the 70-character
    // row it is left unused.
    m_boxes->queueAnswer(answer);
    runJob();

    if (asked) {
        QCOMPARE(m_boxes->entries().size(), 1);
        const MessageBoxRecorder::Entry question = m_boxes->entries().constFirst();
        QCOMPARE(question.caption, u"短信内容超长提醒"_s);
        QCOMPARE(question.text, u"短信内容超过70个字符，将分成多条发送和计费。  确认继续发送吗？"_s);
        QCOMPARE(question.buttons, MessageBoxes::Buttons::OkCancel);
    } else {
        QVERIFY(m_boxes->entries().isEmpty());
    }
    QCOMPARE(label(u"money"_s), balance);
    const bool cancelled = answer == MessageBoxes::Answer::Cancel;
    // A cancelled job sends no request, keeps the panel hidden and keeps the list; a sent one
    // empties the list.
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), cancelled ? 0 : 1);
    QCOMPARE(child<QFrame>(u"Panel2"_s)->isVisible(), !cancelled);
    QCOMPARE(m_page->recipients().IsEmpty(), !cancelled);
}

void tst_SendPage::scheduledSending_data()
{
    QTest::addColumn<qint64>("secondsAhead");
    QTest::addColumn<bool>("sent");
    // Tomorrow at 09:30 is accepted.
    QTest::newRow("tomorrow") << qint64(86400) << true;
    // A moment an hour in the past is refused.
    QTest::newRow("an hour ago") << qint64(-3600) << false;
    // 2 * 366 days ahead lies too far in the future and is refused.
    QTest::newRow("two years ahead") << qint64(2 * 366 * 86400) << false;
}

void tst_SendPage::scheduledSending()
{
    QFETCH(qint64, secondsAhead);
    QFETCH(bool, sent);
    auto* dsfs = child<QCheckBox>(u"dsfs"_s);
    auto* picker = child<QDateTimeEdit>(u"otimeEdit"_s);
    // The picker starts at the next full hour and is used only when the box is ticked.
    const QDateTime start = picker->dateTime();
    QCOMPARE(start.time().minute(), 0);
    QVERIFY(start > QDateTime::currentDateTime() && start <= QDateTime::currentDateTime().addSecs(3600));
    QVERIFY(!picker->isEnabled());
    // Ticking dsfs enables the picker.
    dsfs->click();
    QVERIFY(picker->isEnabled());

    // Future rows use 09:30 on the shifted day; the past row takes the exact moment an hour ago.
    const QDateTime at = QDateTime(QDateTime::currentDateTime().addSecs(secondsAhead).date(), QTime(9, 30));
    picker->setDateTime(secondsAhead > 0 ? at : QDateTime::currentDateTime().addSecs(secondsAhead));
    m_page->recipients().SetText(u"13800000001"_s);
    m_page->setMessageText(u"定时通知"_s);
    runJob();

    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    QCOMPARE(requests.size(), sent ? 1 : 0);
    if (sent) {
        // The chosen time reaches the gateway as the otime parameter in yyyy-MM-dd HH:mm:ss form.
        QCOMPARE(requests[0].parameter(u"otime"), at.toString(u"yyyy-MM-dd HH:mm:ss"_s));
        const QString log = child<QTextEdit>(u"sendlog"_s)->toPlainText();
        // The log's first line names the same time.
        QVERIFY2(log.section(u'\n', 0, 0).contains(at.toString(u"yyyy-MM-dd HH:mm:ss"_s)), qPrintable(log));
    } else {
        // A refused time gives one 定时发送 box, and no job starts, so the panel stays hidden.
        QCOMPARE(m_boxes->entries().size(), 1);
        QCOMPARE(m_boxes->entries()[0].caption, u"定时发送"_s);
        QVERIFY(m_boxes->entries()[0].text.startsWith(u"定时发送的时间"_s));
        QVERIFY(!child<QFrame>(u"Panel2"_s)->isVisible());
    }
}

void tst_SendPage::personalisedPreviewBeforeSending()
{
    // The address book names 13800000002.
    m_db->exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('13800000002', '李四', 'acct', 0)"_s);
    // The list's own fields name 13800000003; 13800000001 and 13800000004 get no name from either
    // source.
    m_page->addListFields(PersonalFieldsByNumber{{u"13800000003"_s, PersonalFields{u"王五"_s, {}, {}}}});
    m_page->recipients().SetText(u"13800000001\r\n13800000002\r\n13800000003\r\n13800000004"_s);
    // Even with an empty name, 2 + 70 = 72 characters exceed 70, so each of the 4 numbers needs 2
    // parts: 8 in all.
    m_page->setMessageText(u"{姓名}您好"_s + QString(70, u'长'));
    // Every number's own text is counted: 2 parts each.
    QTRY_COMPARE(label(u"cost"_s), u"预计 4 个号码共 8 条（个性化短信），余额 100 条"_s);

    m_boxes->queueAnswer(MessageBoxes::Answer::Ok); // the long-text question
    // Cancel at the preview, the second box, stops the job before sending.
    m_boxes->queueAnswer(MessageBoxes::Answer::Cancel);
    runJob();
    QCOMPARE(m_boxes->entries().size(), 2);
    const MessageBoxRecorder::Entry preview = m_boxes->entries()[1];
    QCOMPARE(preview.caption, u"个性化短信预览"_s);
    const QString tail = QString(70, u'长');
    QVERIFY2(
        preview.text.contains(u"1. 您好"_s + tail + u"\n2. 李四您好"_s + tail + u"\n3. 王五您好"_s + tail + u"\n\n"_s),
        qPrintable(preview.text));
    QVERIFY(preview.text.contains(u"最长的一条分 2 条发送"_s));
    // The two numbers left without a name are counted in the preview.
    QVERIFY(preview.text.contains(u"其中 2 个号码在名片夹中没有姓名"_s));
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 0);
}

void tst_SendPage::typeMessage(const QString& text)
{
    auto* txt = child<QPlainTextEdit>(u"txt"_s);
    txt->setFocus();
    for (const QChar c : text) {
        // Each character is committed as its own input method event, so the box handles one change
        // per character.
        QInputMethodEvent commit;
        commit.setCommitString(c);
        QApplication::sendEvent(txt, &commit);
    }
}

void tst_SendPage::forbiddenWordsMarked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("backspaces"); // pressed after typing
    QTest::addColumn<QStringList>("marked");
    QTest::addColumn<QString>("description");

    QTest::newRow("none") << u"明天上午开会"_s << 0 << QStringList{} << QString();
    // 代开发票 contains 发票, so the description names 发票 too, though only the longer word is marked.
    QTest::newRow("two marks, a word inside a word")
        << u"周末赌博，代开发票"_s << 0 << QStringList{u"赌博"_s, u"代开发票"_s}
        << u"含有违规关键字：赌博、代开发票、发票"_s;
    // A word found twice is marked twice but named once.
    QTest::newRow("repeated") << u"中奖了中奖"_s << 0 << QStringList{u"中奖"_s, u"中奖"_s} << u"含有违规关键字：中奖"_s;
    // One backspace removes the last 票, leaving 赌博发, where only 赌博 still matches.
    QTest::newRow("a word taken back") << u"赌博发票"_s << 1 << QStringList{u"赌博"_s} << u"含有违规关键字：赌博"_s;
}

// The file is written after the page is up: the page notices it and marks as the user types.
void tst_SendPage::forbiddenWordsMarked()
{
    QFETCH(QString, text);
    QFETCH(int, backspaces);
    QFETCH(QStringList, marked);
    QFETCH(QString, description);

    auto* txt = child<QPlainTextEdit>(u"txt"_s);
    // The marks as the message box draws them: formats of its text's layout.
    const auto marks = [txt] { return txt->document()->firstBlock().layout()->formats(); };
    typeMessage(u"赌博"_s);
    QVERIFY(marks().isEmpty()); // no keyword file yet
    // GBK with CRLF line ends and a line starting with #, which marks no word.
    QVERIFY(m_programFolder->write(u"keyword.txt"_s,
                                   ToGbk(u"# 以下词语不能出现在短信内容中\r\n赌博\r\n发票\r\n代开发票\r\n中奖\r\n"_s)));
    // The page picks up the new file and marks the 赌博 already in the box.
    QTRY_COMPARE(marks().size(), 1);

    // The box is emptied, so only the row's text gets marked.
    txt->clear();
    typeMessage(text);
    for (int i = 0; i < backspaces; ++i)
        QTest::keyClick(txt, Qt::Key_Backspace);
    QStringList shown;
    for (const QTextLayout::FormatRange& mark : marks()) {
        shown.append(txt->toPlainText().mid(mark.start, mark.length));
        // Every mark is a red wavy underline.
        QCOMPARE(mark.format.underlineStyle(), QTextCharFormat::WaveUnderline);
        QCOMPARE(mark.format.underlineColor(), QColor(Qt::red));
    }
    QCOMPARE(shown, marked);
    // The words found are also set as the box's accessible description.
    QCOMPARE(txt->accessibleDescription(), description);
}

void tst_SendPage::forbiddenWordQuestion_data()
{
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<QStringList>("log");

    // Answering No sends nothing and shows no log.
    QTest::newRow("No: nothing sent") << MessageBoxes::Answer::No << QStringList{};
    // The stand-in refuses 赌博 and 代开发票; the line after its refusal names the words.
    QTest::newRow("Yes: refused, words named")
        << MessageBoxes::Answer::Yes
        << QStringList{u"正在始初化.."_s, u"正在发送...请勿退出软件..."_s,
                       u"发送失败：短信内容里包含违规关键字，请检查！错误码：-07"_s,
                       u"短信内容中的违规关键字：赌博、发票"_s};
}

void tst_SendPage::forbiddenWordQuestion()
{
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(QStringList, log);

    // UTF-8 with LF line ends, unlike the GBK file above.
    QVERIFY(m_programFolder->write(u"keyword.txt"_s, u"赌博\n发票\n"_s.toUtf8()));
    const QString list = u"13800000001\r\n13800000002"_s;
    m_page->recipients().SetText(list);
    m_page->setMessageText(u"周末赌博，代开发票"_s);
    m_boxes->queueAnswer(answer);
    runJob();

    QCOMPARE(m_boxes->entries().size(), 1);
    const MessageBoxRecorder::Entry question = m_boxes->entries().constFirst();
    QCOMPARE(question.caption, u"违规关键字提醒"_s);
    // The question names the words found, in the file's order.
    QCOMPARE(question.text, u"短信内容含有违规关键字：赌博、发票。网关会拒绝整批发送。仍要发送吗？"_s);
    QCOMPARE(question.buttons, MessageBoxes::Buttons::YesNo);

    const bool sent = answer == MessageBoxes::Answer::Yes;
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), sent ? 1 : 0);
    QCOMPARE(child<QFrame>(u"Panel2"_s)->isVisible(), sent);
    if (sent)
        QCOMPARE(child<QTextEdit>(u"sendlog"_s)->toPlainText().split(u'\n'), log);
    // The list is kept whether the job was declined or refused.
    QCOMPARE(m_page->recipients().Text(), list);
    // A declined or refused job leaves the balance at 100.
    QCOMPARE(label(u"money"_s), u"100"_s);
}

void tst_SendPage::newsText()
{
    auto* info = child<QPlainTextEdit>(u"info"_s);
    // A lower-case <br> becomes a line break; the upper-case <BR> stays as text, giving 2 blocks.
    m_sim->setNewsText(u"第一行<br>第二行<BR>仍在第二行"_s);
    m_page->refreshNews();
    QTRY_COMPARE(info->toPlainText(), u"第一行\n第二行<BR>仍在第二行"_s);
    QCOMPARE(info->document()->blockCount(), 2);

    // Refreshing clears the panel first; the news is fetched again.
    m_sim->setNewsText(u"新消息"_s);
    m_page->refreshNews();
    // The panel is cleared at once, before the new fetch answers.
    QCOMPARE(info->toPlainText(), QString());
    QTRY_COMPARE(info->toPlainText(), u"新消息"_s);

    // A failed fetch leaves the panel empty, without a box.
    m_sim->forceDrop(u"/softnews.htm"_s);
    m_page->refreshNews();
    // Two earlier fetches plus this one make 3 requests.
    QTRY_COMPARE(m_sim->requests(u"/softnews.htm"_s).size(), 3);
    // Waiting until no load_http_new_Thread child is left means the failed answer has been handled
    // before the panel is checked.
    QTRY_VERIFY(m_page->findChildren<load_http_new_Thread*>().isEmpty()); // its answer is in
    QCOMPARE(info->toPlainText(), QString());
    QVERIFY(m_boxes->entries().isEmpty());
}

void tst_SendPage::unfinishedPlanAfterLogIn_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("takeUnknown");
    QTest::addColumn<int>("numbersSent");
    QTest::addColumn<int>("listCount");
    QTest::addColumn<bool>("stillOpen"); // offered again at the next log-in
    // Continue sends the second batch, 7000 - 5000 = 2000 numbers, and closes the plan.
    QTest::newRow("继续发送") << 0 << false << 2000 << 0 << false;
    // The unknown 5000 and the unsent 2000 go back to the list: 7000.
    QTest::newRow("放回号码列表, unknown numbers too") << 1 << true << 0 << 7000 << false;
    // Abandon closes the plan and puts nothing on the list.
    QTest::newRow("放弃") << 2 << false << 0 << 0 << false;
    // Yes to the unknown question puts 5000 on the list; with no choice made the plan stays open.
    QTest::newRow("closed without an answer, unknown numbers taken") << -1 << true << 0 << 5000 << true;
}

// A job of two batches was cut short with its first batch on the wire; the next log-in
// shows the page, which asks what to do with it.
void TestUnfinishedPlanSetup(Database& db)
{
    QStringList numbers;
    for (int i = 0; i < 7000; ++i)
        numbers.append(QString::number(13'700'000'000LL + i));
    SendPlanStore store(db);
    SendPlan plan = SendPlan::Prepare(numbers.join(u','), numbers.size(), u"您好"_s, 1);
    const qint64 id = store.Create(u"acct"_s, plan);
    plan.batches[0].state = SendBatchState::OnWire;
    store.SetStates(id, plan);
}

void tst_SendPage::unfinishedPlanAfterLogIn()
{
    QFETCH(int, choice);
    QFETCH(bool, takeUnknown);
    // The page is rebuilt so that it finds the plan when it is first shown.
    m_page.reset();
    TestUnfinishedPlanSetup(*m_db);
    // A gateway balance of 10000 covers the 2000 numbers sent in the continue row.
    m_sim->setAccount(u"acct"_s, u"pw"_s, 10'000);
    m_account.balance = u"1000"_s;
    // Both answers are queued before the page is built, so they are ready when its questions come.
    m_boxes->queueChoice(choice);
    m_boxes->queueAnswer(takeUnknown ? MessageBoxes::Answer::Yes : MessageBoxes::Answer::No);
    m_page = std::make_unique<TForm3>(m_account, *m_db);
    m_page->setJobPause(0ms);
    m_page->setNewsDelay(0ms);
    QSignalSpy finished(m_page.get(), &TForm3::jobFinished);
    m_page->show();
    m_page->runShowHandlingOnce(); // as the main window does after the log-in

    // The unknown-batch question comes first, then the pending-plan choice.
    QTRY_COMPARE(m_boxes->entries().size(), 2);
    const QString unknownQuestion =
        u"上次发送任务中第[ 1 ]批（5000 "
        u"个号码）的发送结果未知：已经发出，但没有收到网关的应答，已在发送记录中记为“未知”，"
        u"不会自动重发。这些号码可能已经收到短信。是否把这些号码放入号码列表？"_s;
    const QString pendingQuestion = u"上次发送任务未完成：已提交 1 / 2 批。是否继续发送剩余号码？"_s;
    QCOMPARE(m_boxes->entries().at(0).text, unknownQuestion);
    QCOMPARE(m_boxes->entries().at(1).text, pendingQuestion);
    QCOMPARE(m_boxes->entries().at(1).choices, (QStringList{u"继续发送"_s, u"放回号码列表"_s, u"放弃"_s}));
    // Only continue starts a job, so only that row waits for it.
    if (choice == 0)
        QVERIFY(finished.wait(30'000));

    QFETCH(int, numbersSent);
    int sent = 0;
    // Every requested callee is counted across all SendSMS calls.
    for (const SimRequest& request : m_sim->requests(u"SendSMS"_s))
        sent += int(request.parameter(u"callee").split(u',').size());
    QCOMPARE(sent, numbersSent);
    QFETCH(int, listCount);
    QFETCH(bool, stillOpen);
    QCOMPARE(m_page->recipients().Count(), listCount);
    // The plan stays unfinished only when the choice was left unanswered.
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toInt(), stillOpen ? 1 : 0);
    // The send records hold the unknown batch, followed by the second batch's success if the user
    // chose to continue.
    QCOMPARE(m_db->scalar(u"SELECT group_concat(tag) FROM (SELECT tag FROM send ORDER BY sid)"_s).toString(),
             choice == 0 ? u"未知,成功"_s : u"未知"_s);
    // Each question once: the next run of the page asks again only what was left unanswered.
    m_boxes->clear();
    m_page.reset();
    // A second page over the same database, as at the next log-in.
    TForm3 again(m_account, *m_db);
    again.show();
    again.runShowHandlingOnce();
    if (stillOpen) {
        QTRY_COMPARE(m_boxes->entries().size(), 1);
        QCOMPARE(m_boxes->entries().at(0).text, pendingQuestion);
    } else {
        // Lets any question the new page would queue appear before checking that there is none.
        QCoreApplication::processEvents();
        QVERIFY(m_boxes->entries().isEmpty());
    }
}

// The gateway refuses batch 2 of three; the user presses 发送 again at once: what the first
// job's batch 1 delivered is no longer on the list, so no number is delivered twice.
void tst_SendPage::refusalThenSendAgain()
{
    m_sim->setAccount(u"acct"_s, u"pw"_s, 100'000);
    m_account.balance = u"100000"_s;
    m_page->showAccount();
    QStringList numbers;
    // 12001 numbers, sent in batches of 5000, 5000 and 2001.
    for (int i = 0; i < 12'001; ++i)
        numbers.append(QString::number(13'600'000'000LL + i));
    m_page->recipients().SetText(numbers.join(u"\r\n"_s));
    m_page->setMessageText(u"您好"_s);
    // The second SendSMS call is refused with -01, which ends the first job after one delivered
    // batch.
    m_sim->forceResult(u"SendSMS"_s, u"-01"_s, 2);
    runJob();
    // The delivered 5000 leave the list: 12001 - 5000 = 7001 remain.
    QCOMPARE(m_page->recipients().Count(), 7001);
    QCOMPARE(label(u"money"_s), u"95000"_s); // the gateway's own balance
    // The second job sends the 7001 in two calls: 5000 and 2001.
    runJob();
    QVERIFY(m_page->recipients().IsEmpty());

    QHash<QString, int> delivered;
    const QList<SimRequest> calls = m_sim->requests(u"SendSMS"_s);
    // Two calls in the first job and two in the second.
    QCOMPARE(calls.size(), 4);
    for (int i = 0; i < calls.size(); ++i) {
        if (i == 1)
            continue; // refused: not taken
        for (const QString& n : calls[i].parameter(u"callee").split(u','))
            ++delivered[n];
    }
    QCOMPARE(delivered.size(), numbers.size());
    QVERIFY(std::ranges::all_of(delivered, [](int times) { return times == 1; }));
    // 95000 - 7001 = 87999 after the second job.
    QCOMPARE(label(u"money"_s), u"87999"_s);
}

// Another program (a second copy, a script) sends from the same database: the page neither
// starts a job nor offers that program's running plan.
void tst_SendPage::anotherSenderHoldsTheDatabase()
{
    // The test holds the send lock itself, just as another program would.
    FileLock other(SendPlanStore::SendLockPath(m_store->dbPath));
    QCOMPARE(other.tryAcquire(), FileLock::State::Acquired);
    m_page->recipients().SetText(u"13800000001"_s);
    m_page->setMessageText(u"您好"_s);
    QTest::mouseClick(child<QPushButton>(u"btsend"_s), Qt::LeftButton);
    // The job is not started, and the box says why.
    QVERIFY(!m_page->isJobRunning());
    QCOMPARE(m_boxes->texts(),
             QStringList{u"另一个程序（如命令行发送）正在用这个数据文件夹发送短信，请等它结束后再发送。"_s});
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 0);
    // The list is left as it was.
    QCOMPARE(m_page->recipients().Count(), 1);
}

QTEST_MAIN(tst_SendPage)
#include "tst_send_page.moc"
