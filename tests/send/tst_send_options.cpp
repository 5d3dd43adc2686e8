// Scheduled and personalised sending: the scheduled time as the stand-in gateway receives it
// (a new job and one taken up again), the times refused before anything is sent, the
// placeholders filled and the numbers grouped by their texts, and a personalised job in which
// every number receives its own text exactly once.

#include "common/account_state.h"
#include "gateway_sim.h"
#include "send/message_text.h"
#include "send/personal_message.h"
#include "send/recipient_list.h"
#include "send/send_job.h"
#include "send/send_plan_store.h"
#include "store/store_fixture.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One run's result together with every log line the job emitted, in emission order, so tests can
// check the first line (scheduled time) or the last one (the failure text).
struct Outcome
{
    SendJobResult result;
    QStringList lines;
};

// "number|name|other|memo" per entry.
PersonalFieldsByNumber FieldsOf(const QStringList& entries)
{
    PersonalFieldsByNumber fields;
    for (const QString& entry : entries) {
        // QStringList::value returns an empty string past the end, so an entry such as
        // "13800000002|张三" leaves the other contact and the memo empty rather than failing.
        const QStringList f = entry.split(u'|');
        fields.insert(f.value(0), PersonalFields{f.value(1), f.value(2), f.value(3)});
    }
    return fields;
}

} // namespace

// Each test gets a fresh gateway sim, store, database connection and account from init(), and
// cleanup() tears them down, so requests and records never carry over between tests or data rows.
class tst_SendOptions : public QObject
{
    Q_OBJECT

private slots:
    // Starts the sim with otime formatted as yyyyMMddHHmmss and makes the same form the current
    // installation setting, so tests can compare the otime parameter with at.toString of that
    // form.
    void init();
    void cleanup();

    void scheduledTimeChecked_data();
    void scheduledTimeChecked();
    void scheduledJobCarriesItsTime_data();
    void scheduledJobCarriesItsTime();
    void resumedJobKeepsItsTime();
    void placeholdersFilledAndGrouped_data();
    void placeholdersFilledAndGrouped();
    void personalisedJobSendsEachNumberItsOwnTextOnce();
    void personalisedPlanResumesAndIsChecked();
    void emptyPersonalTextRefusedBeforeSending();

private:
    // Builds the inputs the way the send page does: the list goes through RecipientList and the
    // message through NormaliseMessageText before SendInputs::FromPage.
    SendInputs inputs(const QString& list, const QString& message);
    // Runs one SendJob to completion against the sim and the test database; with a resume plan,
    // the job takes the plan and the writer adopts planId so the new records belong to that stored
    // plan.
    Outcome run(const SendInputs& in, std::optional<SendPlan> resume = {}, qint64 planId = 0);

    std::unique_ptr<GatewaySim> m_sim;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    AccountState m_account;
    // Read through the job's opt-out source on every call, so a test sets it before run() and it
    // applies to that run only.
    QSet<QString> m_optedOut;
};

void tst_SendOptions::init()
{
    GatewaySim::Options options;
    options.replyEvery = 0;
    options.otimeFormat = u"yyyyMMddHHmmss"_s; // not the default: the installation's form reaches the gateway
    m_sim = std::make_unique<GatewaySim>(options);
    // If the sim cannot listen, the test stops here with the sim's own error text.
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    InstallConfig config = m_sim->installConfig();
    // The config from the sim is copied and given the same otime form before it becomes current,
    // so the gateway and the sim agree on the format.
    config.otimeFormat = options.otimeFormat;
    InstallConfig::setCurrent(config);
    m_sim->setAccount(u"acct"_s, u"pw"_s, 100'000);
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    m_account.pwd = u"pw"_s;
    m_account.balance = u"100000"_s;
    m_optedOut.clear();
}

void tst_SendOptions::cleanup()
{
    // The connection comes from m_store->connect(), so it is released before the fixture that made
    // it, and both before the sim.
    m_db.reset();
    m_store.reset();
    m_sim.reset();
    // Restores the default config so the non-default otime form set in init() does not reach later
    // tests.
    InstallConfig::setCurrent(InstallConfig::defaults());
}

SendInputs tst_SendOptions::inputs(const QString& list, const QString& message)
{
    RecipientList recipients;
    recipients.SetText(list);
    return SendInputs::FromPage(recipients, NormaliseMessageText(message), m_account);
}

Outcome tst_SendOptions::run(const SendInputs& in, std::optional<SendPlan> resume, qint64 planId)
{
    SoapSendGateway gateway;
    DatabaseSendRecordWriter writer(*m_db);
    SendJob job(in, gateway, writer);
    // No pause between batches, so multi-batch jobs such as the 5001-number one run without
    // waiting.
    job.setPause(0ms);
    // The number argument is ignored; each call returns the current m_optedOut set.
    job.setOptOutSource([this](const QString&) { return m_optedOut; });
    if (resume) {
        job.setResumePlan(std::move(*resume));
        writer.AdoptPlan(planId);
    }
    Outcome outcome;
    // The lambda holds outcome by reference; both outcome and job live in this function, and Run()
    // returns before either goes away.
    connect(&job, &SendJob::logLine, this, [&outcome](const QString& line) { outcome.lines.append(line); });
    outcome.result = job.Run();
    return outcome;
}

void tst_SendOptions::scheduledTimeChecked_data()
{
    QTest::addColumn<qint64>("secondsAhead");
    QTest::addColumn<QString>("refusal"); // empty: taken

    QTest::newRow("in an hour") << qint64(3600) << QString();
    // One day short of a year, still accepted.
    QTest::newRow("in 364 days") << qint64(364LL * 86400) << QString();
    QTest::newRow("a minute ago") << qint64(-60) << u"已经过去"_s;
    // 366 + 1 = 367 days ahead, past a year even when the year has a leap day.
    QTest::newRow("a year and a day ahead") << qint64(366LL * 86400 + 86400) << u"超过一年"_s;
}

void tst_SendOptions::scheduledTimeChecked()
{
    QFETCH(qint64, secondsAhead);
    QFETCH(QString, refusal);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime at = now.addSecs(secondsAhead);

    const QString text = SendJob::ScheduledTimeRefusal(at, now);
    // For the accepted rows refusal is empty and contains("") is always true, so the next check
    // only bites when a refusal is expected.
    QCOMPARE(text.isEmpty(), refusal.isEmpty());
    QVERIFY(text.contains(refusal));
    if (!refusal.isEmpty())
        QVERIFY2(text.contains(ScheduledTimeText(at)), "the message names the time");

    SendInputs in = inputs(u"13800000001"_s, u"通知"_s);
    in.otime = at;
    const Outcome out = run(in);
    // A refused time sends nothing: zero SendSMS requests, versus one for an accepted time.
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), refusal.isEmpty() ? 1 : 0);
    QCOMPARE(out.result.completed, refusal.isEmpty());
    if (!refusal.isEmpty())
        QCOMPARE(out.lines.last(), u"发送失败："_s + text);
}

void tst_SendOptions::scheduledJobCarriesItsTime_data()
{
    QTest::addColumn<bool>("scheduled");
    QTest::newRow("scheduled") << true;
    QTest::newRow("immediate") << false;
}

void tst_SendOptions::scheduledJobCarriesItsTime()
{
    QFETCH(bool, scheduled);
    const QDateTime at = QDateTime::currentDateTime().addDays(2);
    QStringList numbers;
    // 5001 numbers make two batches, 5000 and 1, hence the two requests and two records checked
    // below.
    for (int i = 0; i < 5001; ++i)
        numbers.append(QString::number(13'800'000'000LL + i));
    SendInputs in = inputs(numbers.join(u'\n'), u"明天的会议改期"_s);
    if (scheduled)
        in.otime = at;
    const Outcome out = run(in);
    QVERIFY(out.result.completed);

    // An immediate send passes an empty otime parameter in every request.
    const QString expected = scheduled ? at.toString(u"yyyyMMddHHmmss"_s) : QString();
    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    QCOMPARE(requests.size(), 2);
    for (const SimRequest& request : requests)
        QCOMPARE(request.parameter(u"otime"), expected);
    // Only the scheduled job's first log line names the time, in ScheduledTimeText form.
    QCOMPARE(out.lines.first().contains(ScheduledTimeText(at)), scheduled);
    // The records show the time; an immediate send leaves it empty.
    const QueryResult rows = m_db->query(u"SELECT otime FROM send ORDER BY sid"_s);
    // One record per batch.
    QCOMPARE(rows.rows.size(), 2);
    for (const QVariantList& row : rows.rows)
        QCOMPARE(row[0].toString(), scheduled ? ScheduledTimeText(at) : QString());
}

void tst_SendOptions::resumedJobKeepsItsTime()
{
    const QDateTime at = QDateTime::currentDateTime().addSecs(7200);
    SendPlan plan = SendPlan::Prepare(u"13800000001,13800000002"_s, 2, u"定时通知"_s, 1);
    plan.otime = at;
    // The stored plan carries the otime, and that is the only place the resumed job can take it
    // from.
    const qint64 planId = SendPlanStore(*m_db).Create(u"acct"_s, plan);

    // Only the account and plan id are set: no list, message or otime, so everything sent must
    // come from the loaded plan.
    SendInputs in;
    in.uid = m_account.uid;
    in.pwd = m_account.pwd;
    in.balance = m_account.balance;
    in.resumePlanId = planId;
    const Outcome out = run(in, SendPlanStore(*m_db).Load(planId), planId);
    QVERIFY(out.result.completed);
    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    // Both numbers fit in one request.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].parameter(u"otime"), at.toString(u"yyyyMMddHHmmss"_s));
    QVERIFY(out.lines.first().contains(ScheduledTimeText(at)));
}

void tst_SendOptions::placeholdersFilledAndGrouped_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("optedOut");
    QTest::addColumn<QStringList>("batches"); // "text: number,number..."
    // Numbers with no fields entry, counted after opted-out numbers are removed: the opted-out row
    // has two numbers, one left out, so 1.
    QTest::addColumn<qint64>("unnamed");

    QTest::newRow("no placeholder: one plain batch")
        << u"会议通知"_s << u"13800000001\n13800000002"_s << QStringList{} << QStringList{}
        << QStringList{u"会议通知: 13800000001,13800000002"_s} << qint64(0);
    // Batches come in the order their text first appears (13800000001 gives 您好 first), and within
    // a batch the numbers keep list order.
    QTest::newRow("same text shares a batch, in list order")
        << u"{姓名}您好"_s << u"13800000001\n13800000002\n13800000003\n13800000004"_s
        << QStringList{u"13800000002|张三"_s, u"13800000004|张三"_s} << QStringList{}
        << QStringList{u"您好: 13800000001,13800000003"_s, u"张三您好: 13800000002,13800000004"_s} << qint64(2);
    // The spaces around the number do not reach the filled text or the batch.
    QTest::newRow("every field, and the number")
        << u"{姓名}/{其它联系方式}/{备注}/{号码}"_s << u" 13800000001 "_s
        << QStringList{u"13800000001|李四|0571-8888|老客户"_s} << QStringList{}
        << QStringList{u"李四/0571-8888/老客户/13800000001: 13800000001"_s} << qint64(0);
    // Missing fields fill as empty strings; only {号码} gives text.
    QTest::newRow("no entry: only the number")
        << u"{姓名}{其它联系方式}{备注}尾号{号码}"_s << u"13800000001"_s << QStringList{} << QStringList{}
        << QStringList{u"尾号13800000001: 13800000001"_s} << qint64(1);
    // {名字} is not a placeholder and {姓名 is never closed, so the plan is a plain one; the empty
    // batches column marks this case for the test below.
    QTest::newRow("other braces stay") << u"{名字}{姓名"_s << u"13800000001"_s << QStringList{u"13800000001|王五"_s}
                                       << QStringList{} << QStringList{}
                                       << qint64(0); // no placeholder at all: the plain plan
    // The memo It's plus a line break comes out as It"sok: the single quote becomes a double quote
    // and the break is dropped.
    QTest::newRow("a field's quote and line break as a sent text has them")
        << u"{备注}"_s << u"13800000001"_s << QStringList{u"13800000001|赵六||It's\nok"_s} << QStringList{}
        << QStringList{u"It\"sok: 13800000001"_s} << qint64(0);
    QTest::newRow("opted-out number left out")
        << u"{号码}"_s << u"13800000001\n13800000002"_s << QStringList{} << QStringList{u"13800000002"_s}
        << QStringList{u"13800000001: 13800000001"_s} << qint64(1);
}

void tst_SendOptions::placeholdersFilledAndGrouped()
{
    QFETCH(QString, message);
    QFETCH(QString, list);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, optedOut);
    QFETCH(QStringList, batches);
    QFETCH(qint64, unnamed);

    RecipientList recipients;
    recipients.SetText(list);
    const SendPlan plan =
        SendPlan::PreparePersonalised(recipients.Text(), recipients.Count(), message, 70, FieldsOf(fields),
                                      QSet<QString>(optedOut.begin(), optedOut.end()));
    QStringList got;
    for (qsizetype i = 0; i < plan.batches.size(); ++i)
        got.append(plan.batchMessage(i) + u": "_s + plan.batchText(i).toString());
    if (batches.isEmpty()) {
        QVERIFY(!plan.isPersonalised());
        // A plain plan's single batch carries the message unchanged.
        QCOMPARE(plan.batchMessage(0), message);
        return;
    }
    QCOMPARE(got, batches);
    QCOMPARE(plan.unnamedNumbers, unnamed);
}

void tst_SendOptions::personalisedJobSendsEachNumberItsOwnTextOnce()
{
    // 5004 numbers: two named in the address book (one of them twice: the first entry
    // counts), one opted out; the unnamed ones share a text and so their batches.
    m_db->exec(u"INSERT INTO telbook (mobno, tname, memo, uid, tid) VALUES ('13800000001', '张三', 'VIP', 'acct', 0),"
               u"('13800000001', '别名', '', 'acct', 0), ('13800000002', '李四', '', 'acct', 0),"
               u"('13800000003', '他人', '', 'other', 0)"_s);
    QStringList numbers;
    for (int i = 1; i <= 5004; ++i)
        numbers.append(QString::number(13'800'000'000LL + i));
    m_optedOut = {u"13800000005"_s};
    SendInputs in = inputs(numbers.join(u'\n'), u"{姓名}您好{备注}"_s);
    in.personalFields = AddressBookFields(*m_db, u"acct"_s);
    const Outcome out = run(in);
    QVERIFY(out.result.completed);
    // 5004 numbers minus the one opted out.
    QCOMPARE(out.result.sentNumbers, 5003);

    QHash<QString, QStringList> received;
    const QList<SimRequest> requests = m_sim->requests(u"SendSMS"_s);
    // 5004 − 2 named − 1 opted out = 5001 unnamed, split 5000 + 1, so 2 + 2 = 4 requests.
    QCOMPARE(requests.size(), 4); // 张三, 李四, and the rest in batches of at most 5000
    for (const SimRequest& request : requests) {
        for (const QString& number : request.parameter(u"callee").split(u','))
            received[number].append(request.parameter(u"cont"));
    }
    // The opted-out number is absent, and each other number appears in the map.
    QCOMPARE(received.size(), 5003);
    for (const QString& number : numbers) {
        const QString expected = number == u"13800000001"   ? u"张三您好VIP"_s
                                 : number == u"13800000002" ? u"李四您好"_s
                                                            : u"您好"_s;
        if (number == u"13800000005")
            QVERIFY(!received.contains(number));
        else
            QCOMPARE(received.value(number), QStringList{expected});
    }
    // Each batch's record holds its own text; the notice box tells the time left.
    const QueryResult records = m_db->query(u"SELECT msg, num FROM send ORDER BY sid"_s);
    QCOMPARE(records.rows.size(), 4);
    QCOMPARE(records.rows[0][0].toString(), u"张三您好VIP"_s);
    QCOMPARE(records.rows[1][0].toString(), u"李四您好"_s);
    QCOMPARE(records.rows[2][0].toString(), u"您好"_s);
    // The third record is the full 5000-number unnamed batch; the last holds the remaining one.
    QCOMPARE(records.rows[2][1].toLongLong(), 5000);
    QVERIFY(out.lines.filter(u"预计还需"_s).size() == 3);
}

void tst_SendOptions::personalisedPlanResumesAndIsChecked()
{
    const SendPlan prepared =
        SendPlan::PreparePersonalised(u"13800000001,13800000002,13800000003"_s, 3, u"{号码}好"_s, 70, {});
    QCOMPARE(prepared.batches.size(), 3);
    SendPlan plan = prepared;
    // The first batch is marked submitted, so resuming sends only the other two, as the last
    // comparison shows.
    plan.batches[0].state = SendBatchState::Submitted;
    const qint64 planId = SendPlanStore(*m_db).Create(u"acct"_s, plan);

    // Other texts than the plan was made with do not match its checksum: nothing of it is sent.
    const qint64 tamperedId = SendPlanStore(*m_db).Create(
        u"acct"_s, SendPlan::PreparePersonalised(u"13800000001,13800000002,13800000003"_s, 3, u"{号码}您好"_s, 70, {}));
    // Copies the real plan's messages over the second plan's, so its stored texts no longer match
    // what it was made with.
    m_db->exec(u"UPDATE sendplan SET messages = (SELECT messages FROM sendplan WHERE pid = ?) WHERE pid = ?"_s,
               {planId, tamperedId});
    QVERIFY(!SendPlanStore(*m_db).Load(tamperedId));

    std::optional<SendPlan> loaded = SendPlanStore(*m_db).Load(planId);
    QVERIFY(loaded);
    // The per-batch texts survive the store round trip.
    QCOMPARE(loaded->messages, prepared.messages);
    SendInputs in;
    in.uid = m_account.uid;
    in.pwd = m_account.pwd;
    in.balance = m_account.balance;
    in.resumePlanId = planId;
    QVERIFY(run(in, std::move(loaded), planId).result.completed);
    QStringList sent;
    for (const SimRequest& request : m_sim->requests(u"SendSMS"_s))
        sent.append(request.parameter(u"callee") + u':' + request.parameter(u"cont"));
    // Only batches two and three are sent, in plan order, each with its own number's text.
    QCOMPARE(sent, (QStringList{u"13800000002:13800000002好"_s, u"13800000003:13800000003好"_s}));
}

void tst_SendOptions::emptyPersonalTextRefusedBeforeSending()
{
    m_db->exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('13800000001', '张三', 'acct', 0)"_s);
    // 13800000002 has no name, so {姓名} leaves its batch empty.
    SendInputs in = inputs(u"13800000001\n13800000002"_s, u"{姓名}"_s);
    in.personalFields = AddressBookFields(*m_db, u"acct"_s);
    const Outcome out = run(in);
    // The whole job is refused, and no request goes out even for the named number.
    QVERIFY(!out.result.completed);
    QVERIFY(out.lines.last().startsWith(u"发送失败：有 1 批号码的短信内容填入后为空"_s));
    QCOMPARE(m_sim->requests(u"SendSMS"_s).size(), 0);
}

QTEST_GUILESS_MAIN(tst_SendOptions)
#include "tst_send_options.moc"
