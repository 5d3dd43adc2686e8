// The send job against the stand-in gateway and a temporary database: its log lines, the
// records in `send`, the balance and the list, for success, rejections, transport failures,
// answers without a result and a database that refuses a record.

#include "common/account_state.h"
#include "gateway_sim.h"
#include "send/message_text.h"
#include "send/recipient_list.h"
#include "send/send_job.h"
#include "send/send_plan_store.h"
#include "send/send_thread.h"
#include "store/store_fixture.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// These four log lines are compared character for character with what the job emits, so they must
// match its text exactly.
const QString kStart = u"正在始初化.."_s;
const QString kSending = u"正在发送...请勿退出软件..."_s;
const QString kPatience = u"  由于本次任务号码较多，请耐心等侯。请勿中途退出。"_s;
const QString kDone = u"任务完成。"_s;

// Consecutive numbers joined by CRLF. Replacing the CRLF with commas gives the callee parameter
// the job sends for the same numbers.
QString numberList(int n, qint64 first = 13'800'000'001LL)
{
    QStringList numbers;
    numbers.reserve(n);
    for (int i = 0; i < n; ++i)
        numbers.append(QString::number(first + i));
    return numbers.join(u"\r\n"_s);
}

// k is the 1-based batch number. figure is the number of messages charged, numbers times parts: 3
// numbers at 2 parts each give 6.
QString successLine(int k, qint64 figure)
{
    return u"第[ %1 ]次..[ %2 ]条。提交成功!"_s.arg(k).arg(figure);
}

QString failureLine(int k, qint64 figure)
{
    return u"第[ %1 ]次..[ %2 ]条。发送失败。请检查网络!"_s.arg(k).arg(figure);
}

QString totalLine(qint64 figure)
{
    // The two trailing spaces are part of the expected text.
    return u"成功发送 [%1] 条  "_s.arg(figure);
}

// One row of the send table. records() reads the rows in sid order, so row i belongs to the i-th
// recorded batch.
struct Record
{
    QString uid;
    QString mobno;
    qint64 num;
    QString msg;
    QString tag;
};

// started and ended count how often each signal fired. The tests expect each to fire once.
struct Outcome
{
    SendJobResult result;
    QStringList lines;
    int started = 0;
    int ended = 0;
};

} // namespace

class tst_SendJob : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void threeNumbers_data();
    void threeNumbers();
    void largeListInBatches();
    void undeliverableTokensLeftOut_data();
    void undeliverableTokensLeftOut();
    void balanceOfExactlyThePrice();
    void blankListCompletes();
    void planFromList_data();
    void planFromList();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void rejectionEndsJob_data();
    void rejectionEndsJob();
    void rejectionAfterSubmittedBatch();
    void keywordRejectionNamesWords_data();
    void keywordRejectionNamesWords();
    void networkDown();
    void gatewayDownMidJob_data();
    void gatewayDownMidJob();
    void databaseRefusesRecord();
    void pauseSpacesBatches();
    void threadHandsChangesInOrder();

private:
    Outcome run(const SendInputs& inputs, std::chrono::milliseconds pause = 0ms);
    SendInputs inputs(const QString& list, const QString& message, const QString& balance = u"100000"_s);
    QList<Record> records();

    std::unique_ptr<GatewaySim> m_sim;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    AccountState m_account;
};

void tst_SendJob::init()
{
    // Each test gets a new simulator and a new store. The simulator's account starts at 100,000,
    // which matches the balance the page reports in m_account.
    GatewaySim::Options options;
    options.replyEvery = 0;
    m_sim = std::make_unique<GatewaySim>(options);
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    // Points the program's configured gateway at the simulator, so SoapSendGateway reaches it.
    InstallConfig::setCurrent(m_sim->installConfig());
    m_sim->setAccount(u"acct"_s, u"pw"_s, 100'000);
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    m_account.pwd = u"pw"_s;
    m_account.balance = u"100000"_s;
}

void tst_SendJob::cleanup()
{
    // The database connection is released before the fixture that made it, and the default
    // configuration is restored, so no later test reaches a closed simulator.
    m_db.reset();
    m_store.reset();
    m_sim.reset();
    InstallConfig::setCurrent(InstallConfig::defaults());
}

SendInputs tst_SendJob::inputs(const QString& list, const QString& message, const QString& balance)
{
    RecipientList recipients;
    recipients.SetText(list);
    m_account.balance = balance;
    // The inputs are built the same way the page builds them, from a RecipientList and normalised
    // text. Setting the balance here leaves any uid or pwd a test set beforehand in place.
    return SendInputs::FromPage(recipients, NormaliseMessageText(message), m_account);
}

// Run() executes on the calling thread. The lambdas can capture outcome by reference because the
// job is destroyed before run returns. Tests pass no pause by default, unlike the job's own 1000
// ms.
Outcome tst_SendJob::run(const SendInputs& in, std::chrono::milliseconds pause)
{
    SoapSendGateway gateway;
    DatabaseSendRecordWriter writer(*m_db);
    SendJob job(in, gateway, writer);
    job.setPause(pause);
    Outcome outcome;
    connect(&job, &SendJob::started, this, [&outcome] { ++outcome.started; });
    connect(&job, &SendJob::logLine, this, [&outcome](const QString& line) { outcome.lines.append(line); });
    connect(&job, &SendJob::ended, this, [&outcome](const SendJobResult&) { ++outcome.ended; });
    outcome.result = job.Run();
    return outcome;
}

QList<Record> tst_SendJob::records()
{
    QList<Record> rows;
    for (const QVariantList& row : m_db->query(u"SELECT uid, mobno, num, msg, tag FROM send ORDER BY sid"_s).rows)
        rows.append(
            Record{row[0].toString(), row[1].toString(), row[2].toLongLong(), row[3].toString(), row[4].toString()});
    return rows;
}

void tst_SendJob::threeNumbers_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("figure");

    // 10 characters fit in one part, so 3 numbers cost 3 messages. 71 characters need 2 parts,
    // which makes 6.
    QTest::newRow("10 characters") << u"会议改到明天下午三点"_s << qint64(3);
    QTest::newRow("71 characters, 2 parts") << QString(71, u'长') << qint64(6);
}

void tst_SendJob::threeNumbers()
{
    QFETCH(QString, message);
    QFETCH(qint64, figure);

    m_account.uid = u" acct "_s; // taken trimmed
    m_account.pwd = u"pw\t"_s;
    const Outcome out = run(inputs(u"13800000001\r\n13800000002\r\n13800000003"_s, message, u"100"_s));

    QCOMPARE(out.lines, (QStringList{kStart, kSending, successLine(1, figure), totalLine(figure), kDone}));
    QCOMPARE(out.started, 1);
    QCOMPARE(out.ended, 1);
    QVERIFY(out.result.completed);
    QCOMPARE(out.result.sentNumbers, 3);
    QCOMPARE(out.result.sentMessages, figure);
    QVERIFY(out.result.balanceChanged);
    // The page balance falls by the number of messages sent: 100 − 3 = 97, or 100 − 6 = 94.
    QCOMPARE(out.result.balance, QString::number(100 - figure));

    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    QCOMPARE(requests.size(), 1);
    // The parameters are checked in order: the trimmed account, the comma-joined callees, the
    // message, then msgid "0" and an empty otime.
    QCOMPARE(requests[0].parameters,
             (QList<std::pair<QString, QString>>{{u"uc"_s, u"acct"_s},
                                                 {u"pwd"_s, u"pw"_s},
                                                 {u"callee"_s, u"13800000001,13800000002,13800000003"_s},
                                                 {u"cont"_s, message},
                                                 {u"msgid"_s, u"0"_s},
                                                 {u"otime"_s, QString()}}));
    // The simulator charged the same figure the page deducted.
    QCOMPARE(m_sim->account(u"acct"_s)->balance, 100'000 - figure);

    const QList<Record> rows = records();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].uid, u"acct"_s);
    QCOMPARE(rows[0].mobno, u"13800000001,13800000002,13800000003"_s);
    QCOMPARE(rows[0].num, 3);
    QCOMPARE(rows[0].msg, message);
    QCOMPARE(rows[0].tag, u"成功"_s);
    QVERIFY(!m_db->scalar(u"SELECT intime FROM send"_s).isNull());
}

void tst_SendJob::largeListInBatches()
{
    const QString message = QString(300, u'x'); // 5 parts; the record keeps 255 characters
    const Outcome out = run(inputs(numberList(12'001), message));

    // 12,001 numbers are sent in batches of 5000, 5000 and 2001. At 5 parts each, that is 25,000,
    // 25,000 and 10,005 messages, 60,005 in total. The patience line appears for this list but not
    // for three numbers.
    QCOMPARE(out.lines, (QStringList{kStart, kSending, kPatience, successLine(1, 25'000), successLine(2, 25'000),
                                     successLine(3, 10'005), totalLine(60'005), kDone}));
    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].parameter(u"callee"), numberList(5000).replace(u"\r\n"_s, u","_s));
    // The third batch starts after the first 10,000 numbers, at 13800000001 + 10,000.
    QCOMPARE(requests[2].parameter(u"callee"), numberList(2001, 13'800'010'001LL).replace(u"\r\n"_s, u","_s));

    const QList<Record> rows = records();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].num, 5000);
    QCOMPARE(rows[1].num, 5000);
    QCOMPARE(rows[2].num, 2001);
    QCOMPARE(rows[1].mobno, requests[1].parameter(u"callee"));
    QCOMPARE(rows[0].msg, QString(255, u'x'));
    // 100,000 − 60,005 = 39,995.
    QCOMPARE(out.result.balance, u"39995"_s);
}

void tst_SendJob::undeliverableTokensLeftOut_data()
{
    QTest::addColumn<QString>("balance");
    QTest::addColumn<bool>("sent");

    // Four tokens at 1 each: the balance check weighs all four, not the two deliverable.
    QTest::newRow("balance for all tokens") << u"4"_s << true;
    QTest::newRow("balance for the deliverable only") << u"3"_s << false;
}

void tst_SendJob::undeliverableTokensLeftOut()
{
    QFETCH(QString, balance);
    QFETCH(bool, sent);

    m_account.unitPrice = 1;
    // Two of the four tokens are deliverable. The 9-digit and 13-digit tokens are not, and they
    // are left out of the batch.
    const Outcome out = run(inputs(u"13800000001\r\n123456789\r\n1234567890123\r\n13800000002"_s, u"hello"_s, balance));
    if (!sent) {
        QCOMPARE(out.lines, (QStringList{kStart, u"发送失败：您的余额不足以支付本次发送任务！"_s}));
        QVERIFY(m_sim->requests(u"SendSMS"_s).isEmpty());
        return;
    }
    QCOMPARE(m_sim->requests(u"SendSMS"_s).value(0).parameter(u"callee"), u"13800000001,13800000002"_s);
    QCOMPARE(records().value(0).num, 2);
    QCOMPARE(out.lines[2], successLine(1, 2));
    // The deduction counts the 2 messages sent, not the 4 weighed in the check: 4 − 2 = 2.
    QCOMPARE(out.result.balance, u"2"_s);
}

// 3 numbers at 0.1 cost 0.3, which a binary 0.1 x 3 slightly exceeds. The deduction
// afterwards counts messages, not their price.
void tst_SendJob::balanceOfExactlyThePrice()
{
    const Outcome out = run(inputs(numberList(3), u"hello"_s, u"0.3"_s));
    QCOMPARE(out.lines.value(2), successLine(1, 3));
    // 0.3 − 3 messages = −2.7.
    QCOMPARE(out.result.balance, u"-2.7"_s);
}

// Blank lines count no token: nothing is submitted, and the job completes and empties the list.
void tst_SendJob::blankListCompletes()
{
    // The text is not empty, so the empty-input refusal does not apply. With zero tokens the cost
    // is zero, so a balance of 0 is enough.
    const Outcome out = run(inputs(u"\r\n\r\n"_s, u"hello"_s, u"0"_s));
    QCOMPARE(out.lines, (QStringList{kStart, kSending, totalLine(0), kDone}));
    QVERIFY(out.result.completed);
    QCOMPARE(out.result.balance, u"0"_s);
    QVERIFY(m_sim->requests(u"SendSMS"_s).isEmpty());
    QVERIFY(records().isEmpty());
}

void tst_SendJob::planFromList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<QList<qint64>>("counts");

    // Quotes and the tab are stripped. 张三 counts as one of the 4 tokens but is not sent, so the
    // batch holds 3 numbers.
    QTest::newRow("quotes, blanks and names")
        << u"'13800000001'\r\n\"\t13800000002\"\r\n张三,13800000003"_s << qint64(4)
        << QStringList{u"13800000001,13800000002,13800000003"_s} << QList<qint64>{3};
    // Only as many tokens as count are taken, even though the text holds more.
    QTest::newRow("tokens past the count are not sent")
        << u"13800000001,13800000002,13800000003"_s << qint64(2) << QStringList{u"13800000001,13800000002"_s}
        << QList<qint64>{2};
    // Two single quotes count as a token but are gone when the job prepares the list.
    QTest::newRow("count past the tokens leaves an empty batch")
        << QString(numberList(5000) + u"\r\n''"_s) << qint64(5001)
        << QStringList{numberList(5000).replace(u"\r\n"_s, u","_s), QString()} << QList<qint64>{5000, 0};
    QTest::newRow("nothing to send") << u"\r\n\r\n"_s << qint64(0) << QStringList() << QList<qint64>();
}

void tst_SendJob::planFromList()
{
    QFETCH(QString, list);
    QFETCH(qint64, count);
    QFETCH(QStringList, batches);
    QFETCH(QList<qint64>, counts);

    const SendPlan plan = SendPlan::Prepare(list, count, u"hi"_s, 1);
    QCOMPARE(plan.batches.size(), batches.size());
    for (qsizetype i = 0; i < batches.size(); ++i) {
        QCOMPARE(plan.batchText(i), batches[i]);
        QCOMPARE(plan.batches[i].count, counts[i]);
        // Every prepared batch starts out Pending.
        QCOMPARE(plan.batches[i].state, SendBatchState::Pending);
    }
}

void tst_SendJob::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("balance");
    QTest::addColumn<QString>("line");

    const QString empty = u"发送失败：手机号码和短内容不能为空!"_s;
    const QString poor = u"发送失败：您的余额不足以支付本次发送任务！"_s;
    // A message of a space and a line break normalises to empty text.
    QTest::newRow("empty message") << u"13800000001"_s << u" \r\n"_s << u"100"_s << empty;
    QTest::newRow("empty list") << QString() << u"hello"_s << u"100"_s << empty;
    // The refusal comes from the balance check. The token abc does not have to be deliverable to
    // be weighed.
    QTest::newRow("guest balance 0") << u"abc"_s << u"hello"_s << u"0"_s << poor;
    // 30 messages at 0.1 need 3.0, and 2.9 is one message short.
    QTest::newRow("balance short by one message") << numberList(30) << u"hello"_s << u"2.9"_s << poor;
    // An empty balance string is not a number and gets its own refusal line.
    QTest::newRow("balance not a number") << u"13800000001"_s << u"hello"_s << QString()
                                          << u"发送失败：账户余额或短信条数无法识别，请重新登录后再发送！"_s;
}

void tst_SendJob::refusedBeforeSending()
{
    QFETCH(QString, list);
    QFETCH(QString, message);
    QFETCH(QString, balance);
    QFETCH(QString, line);

    const Outcome out = run(inputs(list, message, balance));
    // The job stops right after the start line. It sends nothing, records nothing and leaves the
    // balance unchanged, but ended still fires once.
    QCOMPARE(out.lines, (QStringList{kStart, line}));
    QCOMPARE(out.ended, 1);
    QVERIFY(!out.result.completed);
    QVERIFY(!out.result.balanceChanged);
    QVERIFY(m_sim->requests(u"SendSMS"_s).isEmpty());
    QVERIFY(records().isEmpty());
}

void tst_SendJob::rejectionEndsJob_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("line");

    QTest::newRow("-01") << u"-01"_s << u"发送失败：余额不足以支付本次发送！错误码：-01！"_s;
    // Codes -02 and -03 share one line.
    QTest::newRow("-02") << u"-02"_s << u"发送失败：未知用户请尝试重新登录！错误码：-02或-03！"_s;
    QTest::newRow("-03") << u"-03"_s << u"发送失败：未知用户请尝试重新登录！错误码：-02或-03！"_s;
    QTest::newRow("-04") << u"-04"_s << u"发送失败：请检查号码或内容格式存在问题！错误码：-04！"_s;
    QTest::newRow("-07") << u"-07"_s << u"发送失败：短信内容里包含违规关键字，请检查！错误码：-07"_s;
    // An unknown code is quoted whole in the line.
    QTest::newRow("other") << u"-9"_s << u"发送失败：未知错误！请检查下号码和内容，错误码：-9"_s;
    // -071 produces the -07 line.
    QTest::newRow("four characters") << u"-071"_s << u"发送失败：短信内容里包含违规关键字，请检查！错误码：-07"_s;
}

void tst_SendJob::rejectionEndsJob()
{
    QFETCH(QString, code);
    QFETCH(QString, line);

    m_sim->forceResult(u"SendSMS"_s, code);
    const Outcome out = run(inputs(numberList(3), u"hello"_s));
    QCOMPARE(out.lines, (QStringList{kStart, kSending, line}));
    QVERIFY(!out.result.completed);
    QVERIFY(out.result.leaveList.isEmpty()); // the list stays as it was
    // The balance shown after an early end is the gateway's, here unchanged.
    QCOMPARE(out.result.balance, u"100000"_s);
    QVERIFY(records().isEmpty());
}

// A rejection ends the job with the list kept; the batch taken before it stays recorded and
// the balance on the page follows what the gateway charged for it.
void tst_SendJob::rejectionAfterSubmittedBatch()
{
    // The 2 makes the second SendSMS call the one that receives -01. The first batch of 5000 goes
    // through.
    m_sim->forceResult(u"SendSMS"_s, u"-01"_s, 2);
    const Outcome out = run(inputs(numberList(12'001), u"hello"_s));
    // 12,001 − 5,000 = 7,001 numbers stay in the list.
    QCOMPARE(out.lines, (QStringList{kStart, kSending, kPatience, successLine(1, 5000),
                                     u"发送失败：余额不足以支付本次发送！错误码：-01！"_s,
                                     u"没有被网关接收的 7001 个号码留在号码列表中。"_s,
                                     u"已提交成功的 5000 个号码已从号码列表中移除。"_s}));
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 2);
    QCOMPARE(records().size(), 1);
    QVERIFY(!out.result.completed);
    QCOMPARE(out.result.sentNumbers, 5000);
    // leaveList holds the 5000 numbers the log reports as removed. After a rejection before any
    // batch it is empty (rejectionEndsJob).
    QCOMPARE(out.result.leaveList.size(), 5000);
    // After an early end the balance shown is the gateway's own.
    QVERIFY(out.result.balanceChanged && out.result.balanceCurrent);
    QCOMPARE(m_sim->requests(u"GetUserInfo"_s).size(), 1);
    // One GetUserInfo query returns 100,000 − 5,000 = 95,000, the amount the gateway charged for
    // the first batch.
    QCOMPARE(out.result.balance, u"95000"_s);
}

void tst_SendJob::keywordRejectionNamesWords_data()
{
    QTest::addColumn<QStringList>("keywordFile");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("extraLines");

    // The stand-in refuses its own list (赌博, 代开发票, 违禁词); the line after the refusal names
    // the words of the program's keyword file that the message holds.
    QTest::newRow("named") << QStringList{u"中奖"_s, u"发票"_s, u"赌博"_s} << u"周末赌博，代开发票"_s
                           << QStringList{u"短信内容中的违规关键字：赌博、发票"_s};
    // 违禁词 is refused by the simulator, but it is not in the keyword file, so no line names any
    // words.
    QTest::newRow("not in the keyword file") << QStringList{u"中奖"_s} << u"违禁词"_s << QStringList{};
}

void tst_SendJob::keywordRejectionNamesWords()
{
    QFETCH(QStringList, keywordFile);
    QFETCH(QString, message);
    QFETCH(QStringList, extraLines);

    SendInputs in = inputs(numberList(3), message);
    in.forbiddenWords = ForbiddenWords(keywordFile);
    const Outcome out = run(in);
    QCOMPARE(out.lines, QStringList({kStart, kSending, u"发送失败：短信内容里包含违规关键字，请检查！错误码：-07"_s}) +
                            extraLines);
    QVERIFY(records().isEmpty());
}

void tst_SendJob::networkDown()
{
    QTcpServer closed;
    // The listener takes a free local port, and closing it before the job runs makes every
    // connection to that port fail.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    InstallConfig config = m_sim->installConfig();
    config.endpoint = u"http://127.0.0.1:%1/service.asmx"_s.arg(closed.serverPort());
    closed.close();
    InstallConfig::setCurrent(config);

    const Outcome out = run(inputs(numberList(12'001), u"hello"_s, u"2000.5"_s));
    QCOMPARE(out.lines, (QStringList{kStart, kSending, kPatience, failureLine(1, 5000), failureLine(2, 5000),
                                     failureLine(3, 2001), totalLine(0), kDone}));
    const QList<Record> rows = records();
    QCOMPARE(rows.size(), 3);
    for (const Record& row : rows)
        QCOMPARE(row.tag, u"失败"_s);
    QCOMPARE(rows[2].num, 2001);
    QCOMPARE(rows[2].mobno, numberList(2001, 13'800'010'001LL).replace(u"\r\n"_s, u","_s));
    QVERIFY(out.result.completed); // the list is emptied
    QCOMPARE(out.result.sentNumbers, 0);
    // Nothing was sent, so the balance stays at 2000.5.
    QCOMPARE(out.result.balance, u"2000.5"_s);
}

void tst_SendJob::gatewayDownMidJob_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("tag");
    // A drop after the request, a cut-off answer and an answer with no result may all have reached
    // the gateway, so they are tagged 未知. A fault and HTTP 503 are tagged 失败.
    QTest::newRow("connection dropped after the request") << u"drop"_s << u"未知"_s;
    QTest::newRow("SOAP fault") << u"fault"_s << u"失败"_s;
    QTest::newRow("HTTP 503") << u"503"_s << u"失败"_s;
    QTest::newRow("cut-off answer") << u"cut"_s << u"未知"_s;
    QTest::newRow("answer without a result") << u"noresult"_s << u"未知"_s;
}

void tst_SendJob::gatewayDownMidJob()
{
    QFETCH(QString, failure);
    QFETCH(QString, tag);
    const QByteArray envelope =
        "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Body><SendSMSResponse xmlns=\"http://tempuri.org/\">";
    // Each failure is forced on the second SendSMS call only. The first and third batches go
    // through.
    if (failure == u"drop")
        m_sim->forceDrop(u"SendSMS"_s, 2);
    else if (failure == u"fault")
        m_sim->forceFault(u"SendSMS"_s, u"Server was unable to process request."_s, 2);
    else if (failure == u"503")
        m_sim->forceHttpStatus(u"/service.asmx"_s, 503, "busy", 2);
    else if (failure == u"cut")
        m_sim->forceRaw(u"SendSMS"_s, 200, "text/xml; charset=utf-8", envelope + "<SendSMSResult>1234", 2);
    else
        m_sim->forceRaw(u"SendSMS"_s, 200, "text/xml; charset=utf-8",
                        envelope + "</SendSMSResponse></soap:Body></soap:Envelope>", 2);

    const Outcome out = run(inputs(numberList(12'001), u"hello"_s));
    const bool unknown = tag == u"未知"_s;
    QStringList expected{kStart,
                         kSending,
                         kPatience,
                         successLine(1, 5000),
                         unknown ? u"第[ 2 ]次..[ 5000 ]条。发送结果未知：已发出，但没有收到网关的应答。"
                                   u"请先核对这些号码是否已收到，再决定是否重发!"_s
                                 : failureLine(2, 5000),
                         successLine(3, 2001),
                         totalLine(7001), // an unknown batch is never counted as sent
                         kDone};
    // Only an unknown batch adds the closing line that asks the user to check those numbers.
    if (unknown)
        expected.append(u"其中 5000 个号码的发送结果未知，已记为“未知”，没有留在号码列表中。"
                        u"请先核对这些号码是否已收到，再决定是否重发。"_s);
    QCOMPARE(out.lines, expected);
    const QList<Record> rows = records();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].tag, u"成功"_s);
    QCOMPARE(rows[1].tag, tag);
    QCOMPARE(rows[1].num, 5000);
    QCOMPARE(rows[2].tag, u"成功"_s);
    // Each batch went out once; the gateway charged for exactly what the page deducts.
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 3);
    // 5000 + 2001 = 7001 charged, the same number the page deducts for the batches counted as
    // sent.
    QCOMPARE(m_sim->account(u"acct"_s)->balance, 100'000 - 7001);
    QVERIFY(out.result.completed);
    QCOMPARE(out.result.unknownNumbers, unknown ? 5000 : 0);
    // With an unknown batch the gateway is asked for the balance; else the job's own count.
    QCOMPARE(m_sim->requests(u"GetUserInfo"_s).size(), unknown ? 1 : 0);
    // 100,000 − 7,001 = 92,999, whether it comes from the gateway or from the job's own count.
    QCOMPARE(out.result.balance, u"92999"_s);
}

// The second record is refused: the job ends at once with a line that says so; the first
// batch stays recorded, the third is never submitted, and the balance follows the two
// batches the gateway took.
void tst_SendJob::databaseRefusesRecord()
{
    // The trigger aborts every insert once the table holds a row, so the first record is written
    // and the second fails.
    m_db->exec(u"CREATE TRIGGER refuse_second BEFORE INSERT ON send WHEN (SELECT count(*) FROM send) >= 1 "
               "BEGIN SELECT RAISE(ABORT, 'disk full'); END"_s);
    const Outcome out = run(inputs(numberList(12'001), u"hello"_s));
    // Batch 2 had already been submitted when its record failed, so 10,000 numbers are removed and
    // only the unsent 2,001 remain.
    QCOMPARE(
        out.lines,
        (QStringList{
            kStart, kSending, kPatience, successLine(1, 5000),
            u"发送中止：第[ 2 ]次的发送记录无法写入数据库（数据不符合要求（内容过长、缺少或重复），没有保存。）！"_s,
            u"第[ 2 ]次的发送记录没有写入，下次登录后这批号码会记为“未知”。"_s,
            u"没有被网关接收的 2001 个号码留在号码列表中。"_s, u"已提交成功的 10000 个号码已从号码列表中移除。"_s}));
    QCOMPARE(out.ended, 1);
    QCOMPARE(records().size(), 1);
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 2);
    QVERIFY(!out.result.completed);
    // sentNumbers includes the 5000 numbers of the batch that was not recorded.
    QCOMPARE(out.result.sentNumbers, 10'000);
    QCOMPARE(out.result.keptNumbers, 5000); // the unrecorded batch, left on the wire
    QCOMPARE(out.result.leaveList.size(), 10'000);
    // The gateway took two batches: 100,000 − 10,000 = 90,000.
    QCOMPARE(out.result.balance, u"90000"_s);
}

void tst_SendJob::pauseSpacesBatches()
{
    SoapSendGateway gateway;
    DatabaseSendRecordWriter writer(*m_db);
    // A job's pause is 1000 ms unless setPause changes it. Empty inputs are enough to read that
    // value.
    QCOMPARE(SendJob(SendInputs{}, gateway, writer).pause(), 1000ms);

    m_sim->forceDrop(u"SendSMS"_s, 1); // a failed batch is followed by the pause as well
    QElapsedTimer timer;
    timer.start();
    // 10,001 numbers make three batches (5000, 5000 and 1). The bound allows 150 ms for each of
    // them.
    const Outcome out = run(inputs(numberList(10'001), u"hello"_s), 150ms);
    QVERIFY(out.result.completed);
    QVERIFY2(timer.elapsed() >= 3 * 150, qPrintable(QString::number(timer.elapsed())));
}

void tst_SendJob::threadHandsChangesInOrder()
{
    SendsmsThread::Setup setup;
    // The thread gets its own connection to the fixture's database, separate from m_db.
    setup.database = m_store->connect();
    setup.pause = 0ms;
    auto* thread = new SendsmsThread(inputs(numberList(12'001), u"hello"_s), std::move(setup));
    // The QPointer turns null when the thread deletes itself, which is what the wait below polls
    // for.
    QPointer<SendsmsThread> guard(thread);
    QStringList events;
    bool allOnWindowThread = true;
    QThread* const windowThread = QThread::currentThread();
    auto note = [&](const QString& event) {
        // The flag records whether every handler ran on the test's thread, not on the sending
        // thread.
        allOnWindowThread = allOnWindowThread && QThread::currentThread() == windowThread;
        events.append(event);
    };
    connect(thread, &SendsmsThread::jobStarted, this, [&] { note(u"started"_s); });
    connect(thread, &SendsmsThread::logLine, this, [&](const QString& line) { note(line); });
    connect(thread, &SendsmsThread::planReady, this,
            [&](const SendPlan& plan) { note(u"plan %1"_s.arg(plan.batches.size())); });
    connect(thread, &SendsmsThread::batchSettled, this,
            [&](qsizetype index, SendBatchState state) { note(u"batch %1 %2"_s.arg(index).arg(int(state))); });
    SendJobResult result;
    connect(thread, &SendsmsThread::jobEnded, this, [&](const SendJobResult& r) {
        note(u"ended"_s);
        result = r;
    });
    thread->start();
    // QTRY_VERIFY keeps the event loop running while it waits, which delivers the thread's queued
    // signals.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 60'000); // it frees itself

    QVERIFY(allOnWindowThread);
    // The plan arrives with 3 batches before sending starts. Each batch is settled by its 0-based
    // index, with the same state value, before its success line is logged.
    QCOMPARE(events, (QStringList{u"started"_s, kStart, u"plan 3"_s, kSending, kPatience, u"batch 0 2"_s,
                                  successLine(1, 5000), u"batch 1 2"_s, successLine(2, 5000), u"batch 2 2"_s,
                                  successLine(3, 2001), totalLine(12'001), kDone, u"ended"_s}));
    QVERIFY(result.completed);
    // 100,000 − 12,001 = 87,999.
    QCOMPARE(result.balance, u"87999"_s);
    QCOMPARE(records().size(), 3); // written through the thread's own connection
}

// The GUI-less main provides the event loop that the thread's queued signals need.
QTEST_GUILESS_MAIN(tst_SendJob)
#include "tst_send_job.moc"
