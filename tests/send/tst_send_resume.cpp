// At most once: send plans kept while a job runs and taken up after a run cut short; a job
// that meets a fault at any point of a batch, followed by what a user would do next (send
// what the list then holds, answer the question after the next log-in), never sends a
// number twice; one sender per database; opted-out numbers left out.
#include "gateway_sim.h"
#include "send/recipient_list.h"
#include "send/send_job.h"
#include "send/send_plan_store.h"
#include "send/send_thread.h"
#include "store/opt_out_list.h"
#include "store/store_fixture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QStringList Numbers(int n, qint64 first = 13'900'000'001LL)
{
    QStringList numbers;
    for (int i = 0; i < n; ++i)
        numbers.append(QString::number(first + i));
    return numbers;
}

// The stand-in gateway, listening, for the account "acct" with `balance`; it sends no replies
// of its own.
struct QuietGateway : GatewaySim
{
    explicit QuietGateway(qint64 balance) : GatewaySim(Quiet())
    {
        listening = listen();
        setAccount(u"acct"_s, u"pw"_s, balance);
    }
    static Options Quiet()
    {
        Options options;
        options.replyEvery = 0;
        return options;
    }
    bool listening = false;
};

SendPlan PlanOf(const QStringList& numbers)
{
    return SendPlan::Prepare(numbers.join(u','), numbers.size(), u"您好"_s, 1);
}

SendPlan WithStates(SendPlan plan, QStringView states)
{
    for (qsizetype i = 0; i < states.size(); ++i)
        plan.batches[i].state = BatchStateOfLetter(states[i]);
    return plan;
}

// Stands in for the gateway: counts every number it is handed.
class CountingGateway final : public SendGateway
{
public:
    SendSmsResult SendSMS(const QString&, const QString&, const QString& callee, const QString&,
                          const QDateTime&) override
    {
        for (const QString& n : callee.split(u',', Qt::SkipEmptyParts))
            ++received[n];
        ++calls;
        return SendSmsResult{u"1"_s};
    }
    QHash<QString, int> received;
    int calls = 0;
};

// The real gateway client, with a fault before the second call's request leaves: the
// address refuses connections, or the job is stopped.
class FaultBeforeBodyGateway final : public SendGateway
{
public:
    enum class Fault { None, Refused, Stopped };
    FaultBeforeBodyGateway(Fault fault, InstallConfig config) : m_fault(fault), m_config(std::move(config)) {}

    SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee, const QString& cont,
                          const QDateTime& otime) override
    {
        if (++m_calls != 2 || m_fault == Fault::None)
            return m_inner.SendSMS(uc, pwd, callee, cont, otime);
        if (m_fault == Fault::Stopped) {
            QThread::currentThread()->requestInterruption();
            return m_inner.SendSMS(uc, pwd, callee, cont, otime);
        }
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        InstallConfig refusing = m_config;
        refusing.endpoint = u"http://127.0.0.1:%1/service.asmx"_s.arg(closed.serverPort());
        closed.close();
        InstallConfig::setCurrent(refusing);
        const auto restore = qScopeGuard([this] { InstallConfig::setCurrent(m_config); });
        return m_inner.SendSMS(uc, pwd, callee, cont, otime);
    }
    std::optional<QString> Balance(const QString& uc, const QString& pwd) override { return m_inner.Balance(uc, pwd); }

private:
    Fault m_fault;
    InstallConfig m_config;
    SoapSendGateway m_inner{400ms};
    int m_calls = 0;
};

// The database writer, with the second batch's record refused (a write lock held by another
// program): once, or for the rest of the job.
class LockedWriter final : public SendRecordWriter
{
public:
    enum class Lock { None, Moment, Rest };
    LockedWriter(Database& db, Lock lock) : m_inner(db), m_lock(lock) {}

    void PlanStarted(const QString& uid, const SendPlan& plan) override { m_inner.PlanStarted(uid, plan); }
    void StatesChanged(const SendPlan& plan) override { m_inner.StatesChanged(plan); }
    void WriteRecord(const SendRecord& record, const SendPlan& plan) override
    {
        if (record.batch == 1 && (m_lock == Lock::Rest || (m_lock == Lock::Moment && !m_refused))) {
            m_refused = true;
            throw StoreError(u"database is locked"_s);
        }
        m_inner.WriteRecord(record, plan);
    }
    bool PlanEnded(const SendPlan& plan) override
    {
        return m_refused && m_lock == Lock::Rest ? false : m_inner.PlanEnded(plan);
    }

private:
    DatabaseSendRecordWriter m_inner;
    Lock m_lock;
    bool m_refused = false;
};

} // namespace

class TestSendResume : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_store = std::make_unique<StoreFixture>();
        m_db = m_store->connect();
    }
    void cleanup()
    {
        m_db.reset();
        m_store.reset();
        InstallConfig::setCurrent(InstallConfig::defaults());
    }

    void takeUp_data();
    void takeUp();
    void resumedJobSendsOnlyWhatIsLeft();
    void recordLeavesThePlansNumbersAlone();
    void optedOutNumbersAreLeftOut();
    void optOutOfAnotherDeskReachesTheNextJob();
    void faultPoints_data();
    void faultPoints();
    void listAfterEarlyEnd();
    void indexSpoiledWithBatchOnWire_data();
    void indexSpoiledWithBatchOnWire();
    void killedAtFixedPoints();
    void secondProcessCannotClaimRunningPlan();
    void killedAtRandomMoments();
    void teamPlanIsClaimedByOneConnection();
    void teamJobKilledIsResumedOnExactlyOneDesk();

private:
    QStringList tags();
    QString states(qint64 planId);

    // A send job on a thread of its own with its own connection, as the send page starts it;
    // what it says and how it ends are gathered as it runs.
    struct JobThreadRun
    {
        QObject context; // the gathering ends with the run, also when a test gives up early
        QPointer<SendsmsThread> thread;
        SendJobResult result;
        QStringList lines;
    };
    std::unique_ptr<JobThreadRun> startJobThread(const SendInputs& inputs);

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

QStringList TestSendResume::tags()
{
    QStringList out;
    for (const QVariantList& row : m_db->query(u"SELECT tag FROM send ORDER BY sid"_s).rows)
        out.append(row.at(0).toString());
    return out;
}

QString TestSendResume::states(qint64 planId)
{
    const Database::Dialect stored{u"SELECT states FROM sendplanstate WHERE pid = ?"_s,
                                   u"SELECT states FROM sendplan WHERE pid = ?"_s};
    return m_db->scalar(m_db->sql(stored), {planId}).toString();
}

std::unique_ptr<TestSendResume::JobThreadRun> TestSendResume::startJobThread(const SendInputs& inputs)
{
    auto run = std::make_unique<JobThreadRun>();
    SendsmsThread::Setup setup;
    setup.database = m_db->sibling();
    setup.pause = 0ms;
    auto* thread = new SendsmsThread(inputs, std::move(setup));
    run->thread = thread;
    JobThreadRun* r = run.get();
    connect(thread, &SendsmsThread::logLine, &r->context, [r](const QString& line) { r->lines.append(line); });
    connect(thread, &SendsmsThread::jobEnded, &r->context, [r](const SendJobResult& result) { r->result = result; });
    thread->start();
    return run;
}

void TestSendResume::takeUp_data()
{
    QTest::addColumn<QString>("stored");     // the batch states as the run left them
    QTest::addColumn<QByteArray>("machine"); // the machine that takes it up
    QTest::addColumn<bool>("tamper");        // the numbers were changed in the file
    QTest::addColumn<bool>("legacy");        // written before states were kept
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QList<qsizetype>>("unknownBatches");
    QTest::addColumn<int>("pendingNumbers");
    QTest::addColumn<QStringList>("tags");

    // Three batches: 5000, 5000, 2000 numbers.
    const QString ok = u"成功"_s;
    const QString unknown = u"未知"_s;
    using Batches = QList<qsizetype>;
    QTest::newRow("cut before the first batch")
        << u"PPP"_s << "m1"_ba << false << false << true << Batches{} << 12'000 << QStringList{};
    QTest::newRow("cut between batches") << u"SPP"_s << "m1"_ba << false << false << true << Batches{} << 7'000
                                         << QStringList{ok};
    QTest::newRow("cut with batch 2 on the wire")
        << u"SWP"_s << "m1"_ba << false << false << true << Batches{2} << 2'000 << QStringList{ok, unknown};
    QTest::newRow("cut with the last batch on the wire")
        << u"SSW"_s << "m1"_ba << false << false << true << Batches{3} << 0 << QStringList{ok, ok, unknown};
    QTest::newRow("a finished job with a batch of unknown outcome")
        << u"SUF"_s << "m1"_ba << false << false << true << Batches{2} << 0 << QStringList{ok};
    QTest::newRow("written before states were kept, batch 2 on the wire")
        << u"SWP"_s << "m1"_ba << false << true << true << Batches{2} << 2'000 << QStringList{ok, unknown};
    QTest::newRow("nothing open") << u"SFR"_s << "m1"_ba << false << false << false << Batches{} << 0
                                  << QStringList{ok};
    QTest::newRow("database from another machine")
        << u"SWP"_s << "m2"_ba << false << false << false << Batches{} << 0 << QStringList{ok};
    QTest::newRow("numbers changed") << u"PPP"_s << "m1"_ba << true << false << false << Batches{} << 0
                                     << QStringList{};
}

void TestSendResume::takeUp()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, machine);
    QFETCH(bool, tamper);
    QFETCH(bool, legacy);

    const QStringList numbers = Numbers(12'000);
    const SendPlan plan = PlanOf(numbers);
    SendPlanStore maker(*m_db, "m1");
    const qint64 id = maker.Create(u"demo"_s, plan);
    maker.SetStates(id, WithStates(plan, stored));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == u'S')
            InsertSendRecord(
                *m_db, {u"demo"_s, plan.batchText(i).toString(), plan.batches[i].count, u"您好"_s, u"成功"_s, i, {}});
    }
    if (legacy) {
        m_db->exec(u"UPDATE sendplan SET states = NULL, next = 1, inflight = 1 WHERE pid = ?"_s, {id});
        if (!m_db->isTeam())
            m_db->exec(u"DELETE FROM sendplanstate WHERE pid = ?"_s, {id});
    }
    if (tamper)
        m_db->exec(u"UPDATE sendplan SET numbers = replace(numbers, '13900000001', '13900000009')"_s);

    SendPlanStore store(*m_db, machine);
    std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(u"DEMO"_s);
    QFETCH(bool, offered);
    QCOMPARE(unfinished.has_value(), offered);
    QFETCH(QStringList, tags);
    QCOMPARE(this->tags(), tags);
    if (!unfinished) {
        QVERIFY(!store.TakeUp(u"demo"_s)); // never offered again
        return;
    }
    QFETCH(QList<qsizetype>, unknownBatches);
    QFETCH(int, pendingNumbers);
    QCOMPARE(unfinished->batchCount(), 3);
    QCOMPARE(unfinished->unknownBatches(), unknownBatches);
    QCOMPARE(unfinished->pendingNumbers(), numbers.mid(numbers.size() - pendingNumbers));
    for (const qsizetype k : unknownBatches)
        QCOMPARE(unfinished->unknownNumbers(), numbers.mid((k - 1) * 5000, plan.batches[k - 1].count));
    // Offered again until the user has answered, the batch on the wire recorded once.
    QCOMPARE(store.TakeUp(u"demo"_s)->unknownBatches(), unknownBatches);
    QCOMPARE(this->tags(), tags);
    store.CloseUnknown(*unfinished);
    store.ReturnPending(*unfinished);
    QVERIFY(!store.TakeUp(u"demo"_s));
    QVERIFY(!states(id).contains(u'P') && !states(id).contains(u'U') && !states(id).contains(u'W'));
}

// A batch's record writes the record and the plan's states, not the plan's numbers once
// more: the file's log grows by about the records, not by the plan's size per record.
void TestSendResume::recordLeavesThePlansNumbersAlone()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    SendPlan plan = PlanOf(Numbers(200'000)); // 40 batches, 2.4 MB of numbers
    DatabaseSendRecordWriter writer(*m_db);
    writer.PlanStarted(u"demo"_s, plan);
    m_db->checkpoint(); // the log starts empty
    qint64 recordBytes = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        plan.batches[i].state = SendBatchState::Submitted;
        const SendRecord record{u"demo"_s, plan.batchText(i).toString(), plan.batches[i].count, u"您好"_s, u"成功"_s, i,
                                {}};
        recordBytes += record.mobno.size();
        writer.WriteRecord(record, plan);
    }
    const qint64 logged = QFileInfo(m_store->dbPath + u"-wal"_s).size();
    QVERIFY2(logged > recordBytes && logged < 3 * recordBytes,
             qPrintable(u"%1 bytes logged for %2 bytes of records"_s.arg(logged).arg(recordBytes)));
    QCOMPARE(states(writer.planId()), u"SSSS"_s + QString(36, u'P'));
}

void TestSendResume::resumedJobSendsOnlyWhatIsLeft()
{
    const QStringList numbers = Numbers(12'000);
    const SendPlan plan = PlanOf(numbers);
    SendPlanStore store(*m_db);
    const qint64 id = store.Create(u"demo"_s, plan);
    store.SetStates(id, WithStates(plan, u"SWP"));
    std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(u"demo"_s);
    QVERIFY(unfinished && unfinished->hasPendingBatches());

    SendInputs inputs;
    inputs.uid = u"demo"_s;
    inputs.balance = u"1000"_s; // enough for what is left (2000 x 0.1), not for the whole plan
    inputs.resumePlanId = id;
    CountingGateway gateway;
    DatabaseSendRecordWriter writer(*m_db);
    writer.AdoptPlan(id);
    SendJob job(inputs, gateway, writer);
    job.setPause(0ms);
    job.setResumePlan(*store.Load(id));
    QStringList lines;
    connect(&job, &SendJob::logLine, this, [&lines](const QString& line) { lines.append(line); });
    const SendJobResult result = job.Run();

    QVERIFY(result.completed);
    QVERIFY(result.resumed);
    QCOMPARE(result.sentNumbers, 2000);
    QCOMPARE(result.balance, u"-1000"_s); // lowered by the messages sent, as a whole job does
    QCOMPARE(gateway.calls, 1);
    QCOMPARE(gateway.received.size(), 2000);
    QVERIFY(gateway.received.contains(numbers.last()));
    QVERIFY(lines.contains(u"继续上次未完成的发送任务：已提交 2 / 3 批。"_s));
    QCOMPARE(tags(), (QStringList{u"未知"_s, u"成功"_s})); // the record of batch 1 was not kept here
    // The batch of unknown outcome still waits for the user's answer.
    QCOMPARE(store.TakeUp(u"demo"_s)->unknownBatches(), QList<qsizetype>{2});
    QVERIFY(!store.TakeUp(u"demo"_s)->hasPendingBatches());
}

void TestSendResume::optedOutNumbersAreLeftOut()
{
    OptOutList(*m_db).Add(u"demo"_s, u"13900000002"_s);
    OptOutList(*m_db).Add(u"demo"_s, u"+8613900000004"_s);
    SendInputs inputs;
    inputs.uid = u"demo"_s;
    inputs.balance = u"0.2"_s; // pays for the two numbers that go out, not for four
    inputs.listText = u"13900000001\r\n13900000002\r\n13900000003\r\n13900000004"_s;
    inputs.count = 4;
    inputs.message = u"您好"_s;
    CountingGateway gateway;
    DatabaseSendRecordWriter writer(*m_db);
    SendJob job(inputs, gateway, writer);
    job.setPause(0ms);
    Database* db = m_db.get();
    job.setOptOutSource([db](const QString& uid) { return OptOutList(*db).Numbers(uid); });
    QStringList lines;
    connect(&job, &SendJob::logLine, this, [&lines](const QString& line) { lines.append(line); });
    const SendJobResult result = job.Run();

    QVERIFY(result.completed);
    QCOMPARE(result.sentNumbers, 2);
    QCOMPARE(gateway.received.keys().size(), 2);
    QVERIFY(gateway.received.contains(u"13900000001"_s) && gateway.received.contains(u"13900000003"_s));
    QVERIFY(lines.contains(u"已跳过退订号码 2 个"_s));
    QCOMPARE(m_db->scalar(u"SELECT mobno FROM send"_s).toString(), u"13900000001,13900000003"_s);
}

// Two desks on one database: a number opted out on one is left out of the next job the other
// starts, through the job's own connection as the send page starts it, without a restart.
void TestSendResume::optOutOfAnotherDeskReachesTheNextJob()
{
    QuietGateway sim(1000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    InstallConfig::setCurrent(sim.installConfig());
    const std::unique_ptr<Database> otherDesk = m_store->connect();

    SendInputs inputs;
    inputs.uid = u"acct"_s;
    inputs.pwd = u"pw"_s;
    inputs.balance = u"1000"_s;
    inputs.listText = u"13900000001\r\n13900000002\r\n13900000003"_s;
    inputs.count = 3;
    inputs.message = u"您好"_s;
    auto runJob = [&]() -> std::pair<SendJobResult, QStringList> {
        const std::unique_ptr<JobThreadRun> run = startJobThread(inputs);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(run->thread.isNull(), 30'000); }(); // it frees itself
        return {run->result, run->lines};
    };

    // The first job reaches every number, so this desk holds nothing that could go stale.
    QCOMPARE(runJob().first.sentNumbers, 3);
    QVERIFY(OptOutList(*otherDesk).Add(u"acct"_s, u"+8613900000002"_s));
    sim.clearRequests();

    const auto [result, lines] = runJob();
    QVERIFY(result.completed);
    QCOMPARE(result.sentNumbers, 2);
    QCOMPARE(sim.requests(u"SendSMS"_s).size(), 1);
    QCOMPARE(sim.requests(u"SendSMS"_s).constFirst().parameter(u"callee"), u"13900000001,13900000003"_s);
    QVERIFY(lines.contains(u"已跳过退订号码 1 个"_s));
}

void TestSendResume::faultPoints_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("tags");  // the records after the job
    QTest::addColumn<QString>("kept");      // the stored plan's states after the job
    QTest::addColumn<QList<int>>("onList"); // batches whose numbers stay on the list
    QTest::addColumn<bool>("completed");

    const QString ok = u"成功"_s;
    const QString failed = u"失败"_s;
    const QString unknown = u"未知"_s;
    using Batches = QList<int>;
    QTest::newRow("connection refused before the request")
        << u"refused"_s << QStringList{ok, failed, ok} << u"SFS"_s << Batches{} << true;
    QTest::newRow("SOAP fault") << u"fault"_s << QStringList{ok, failed, ok} << u"SFS"_s << Batches{} << true;
    QTest::newRow("no answer by the deadline")
        << u"hang"_s << QStringList{ok, unknown, ok} << u"SUS"_s << Batches{} << true;
    QTest::newRow("connection lost after the request")
        << u"drop"_s << QStringList{ok, unknown, ok} << u"SUS"_s << Batches{} << true;
    QTest::newRow("cut-off answer") << u"cut"_s << QStringList{ok, unknown, ok} << u"SUS"_s << Batches{} << true;
    QTest::newRow("refusal") << u"refusal"_s << QStringList{ok} << u"SRR"_s << Batches{2, 3} << false;
    QTest::newRow("database locked for a moment")
        << u"locked-moment"_s << QStringList{ok, ok} << u"SSR"_s << Batches{3} << false;
    QTest::newRow("database locked for the rest of the job")
        << u"locked"_s << QStringList{ok} << u"SWP"_s << Batches{} << false;
    QTest::newRow("stopped before the request")
        << u"stop-before"_s << QStringList{ok} << u"SPP"_s << Batches{} << false;
    QTest::newRow("stopped during the call")
        << u"stop-during"_s << QStringList{ok, unknown} << u"SUP"_s << Batches{} << false;
}

// A job of three batches meets a fault at batch 2. Then the user does what the program
// offers: sends what the list holds, and after the next log-in answers the question about the
// stored plan ("继续发送" for numbers not sent, "否" for numbers of unknown outcome) and sends
// the failed records again from the records page. Over all
// of it, every number reaches the gateway in exactly one request it accepted or may have.
void TestSendResume::faultPoints()
{
    QFETCH(QString, fault);
    QuietGateway sim(100'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    InstallConfig::setCurrent(sim.installConfig());

    const QByteArray envelope =
        "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<soap:Body><SendSMSResponse xmlns=\"http://tempuri.org/\"><SendSMSResult>88";
    if (fault == u"fault")
        sim.forceFault(u"SendSMS"_s, u"Server was unable to process request."_s, 2);
    else if (fault == u"hang" || fault == u"stop-during")
        sim.forceHang(u"SendSMS"_s, 2);
    else if (fault == u"drop")
        sim.forceDrop(u"SendSMS"_s, 2);
    else if (fault == u"cut")
        sim.forceRaw(u"SendSMS"_s, 200, "text/xml; charset=utf-8", envelope, 2);
    else if (fault == u"refusal")
        sim.forceResult(u"SendSMS"_s, u"-01"_s, 2);
    // Requests the gateway answered with a no: it did not take their numbers.
    const int refusedRequest = fault == u"fault" || fault == u"refusal" ? 2 : 0;

    const QStringList numbers = Numbers(12'001);
    RecipientList list;
    list.SetText(numbers.join(u"\r\n"_s));
    SendInputs inputs;
    inputs.uid = u"acct"_s;
    inputs.pwd = u"pw"_s;
    inputs.balance = u"100000"_s;
    inputs.listText = list.Text();
    inputs.count = list.Count();
    inputs.message = u"您好"_s;

    const auto gatewayFault = fault == u"refused"       ? FaultBeforeBodyGateway::Fault::Refused
                              : fault == u"stop-before" ? FaultBeforeBodyGateway::Fault::Stopped
                                                        : FaultBeforeBodyGateway::Fault::None;
    const auto lock = fault == u"locked"          ? LockedWriter::Lock::Rest
                      : fault == u"locked-moment" ? LockedWriter::Lock::Moment
                                                  : LockedWriter::Lock::None;
    SendJobResult result;
    QThread* worker = QThread::create([&] {
        const std::unique_ptr<Database> db = m_store->connect();
        FaultBeforeBodyGateway gateway(gatewayFault, sim.installConfig());
        LockedWriter writer(*db, lock);
        SendJob job(inputs, gateway, writer);
        job.setPause(0ms);
        result = job.Run();
    });
    worker->start();
    if (fault == u"stop-during") {
        QTRY_COMPARE_WITH_TIMEOUT(sim.requests(u"SendSMS"_s).size(), 2, 20'000);
        worker->requestInterruption();
    }
    QVERIFY(worker->wait(60'000));
    delete worker;

    QFETCH(bool, completed);
    QCOMPARE(result.completed, completed);
    QFETCH(QStringList, tags);
    QCOMPARE(this->tags(), tags);
    const qint64 planId = m_db->scalar(u"SELECT max(pid) FROM sendplan"_s).toLongLong();
    QFETCH(QString, kept);
    QCOMPARE(states(planId), kept);
    QCOMPARE(result.stopped, fault.startsWith(u"stop"_s));

    ApplyJobEndToList(list, result);
    if (result.stopped)
        list.Clear(); // the program ended: its list is gone
    QFETCH(QList<int>, onList);
    QStringList expectedList;
    for (const int k : onList)
        expectedList += numbers.mid((k - 1) * 5000, 5000);
    QCOMPARE(list.Text(), expectedList.join(u"\r\n"_s));

    // What the user does next, against a gateway without faults.
    sim.clearForced();
    InstallConfig::setCurrent(sim.installConfig());
    // The sent-records page: rows that failed are sent again from there.
    for (const QVariantList& row : m_db->query(u"SELECT mobno FROM send WHERE tag = '失败'"_s).rows)
        list.AppendLines(row.at(0).toString().split(u','));
    if (!list.IsEmpty()) {
        inputs.listText = list.Text();
        inputs.count = list.Count();
        SoapSendGateway gateway;
        DatabaseSendRecordWriter writer(*m_db);
        SendJob again(inputs, gateway, writer);
        again.setPause(0ms);
        QVERIFY(again.Run().completed);
    }
    SendPlanStore store(*m_db);
    while (std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(u"acct"_s)) {
        store.CloseUnknown(*unfinished);
        if (!unfinished->hasPendingBatches())
            continue;
        SendInputs resume = inputs;
        resume.resumePlanId = unfinished->planId;
        SoapSendGateway gateway;
        DatabaseSendRecordWriter writer(*m_db);
        writer.AdoptPlan(unfinished->planId);
        SendJob job(resume, gateway, writer);
        job.setPause(0ms);
        job.setResumePlan(*store.Load(unfinished->planId));
        QVERIFY(job.Run().completed);
    }

    QHash<QString, int> received;
    const QList<SimRequest> requests = sim.requests(u"SendSMS"_s);
    for (int i = 0; i < requests.size(); ++i) {
        if (i + 1 == refusedRequest)
            continue;
        for (const QString& n : requests[i].parameter(u"callee").split(u',', Qt::SkipEmptyParts))
            ++received[n];
    }
    QCOMPARE(received.size(), numbers.size());
    for (const QString& n : numbers)
        QVERIFY2(received.value(n) == 1, qPrintable(u"%1 sent %2 times"_s.arg(n).arg(received.value(n))));
}

// Numbers added while the job ran stay, numbers on lines with others are taken out of the
// line, and a line left empty goes.
void TestSendResume::listAfterEarlyEnd()
{
    RecipientList list;
    list.SetText(u"13900000001\r\n139 0000 0002,13900000003\r\n'13900000004'\r\n13900000009\r\n"_s);
    SendJobResult ended;
    ended.leaveList = {u"13900000001"_s, u"13900000002"_s, u"13900000004"_s};
    ApplyJobEndToList(list, ended);
    QCOMPARE(list.Text(), u"13900000003\r\n13900000009\r\n"_s);
    QCOMPARE(list.Count(), 2);
}

void TestSendResume::indexSpoiledWithBatchOnWire_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("index cut short") << u"truncated"_s;
    QTest::newRow("index replaced") << u"replaced"_s;
}

// The database's log index goes bad (a disk turning read-only, another program) while batch 2
// is on the wire: the job stops with the reason instead of the process dying of a bus error,
// and the next start (the files opened afresh) records the batch as of unknown outcome.
void TestSendResume::indexSpoiledWithBatchOnWire()
{
    QUILLO_LOCAL_ENGINE_ONLY(); // the file's own index
    QFETCH(QString, how);
    QuietGateway sim(100'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    InstallConfig::setCurrent(sim.installConfig());
    sim.forceDelay(u"SendSMS"_s, 2s, 2); // holds batch 2 on the wire

    const QStringList numbers = Numbers(12'500); // three batches
    SendInputs inputs;
    inputs.uid = u"acct"_s;
    inputs.pwd = u"pw"_s;
    inputs.balance = u"100000"_s;
    inputs.listText = numbers.join(u"\r\n"_s);
    inputs.count = numbers.size();
    inputs.message = u"您好"_s;
    const std::unique_ptr<JobThreadRun> run = startJobThread(inputs);
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests(u"SendSMS"_s).size(), 2, 20'000);
    QVERIFY(SpoilWalIndex(m_store->dbPath, how));
    QTRY_VERIFY_WITH_TIMEOUT(run->thread.isNull(), 30'000); // it frees itself
    const SendJobResult& result = run->result;
    const QStringList& lines = run->lines;

    QVERIFY(!result.completed);
    QCOMPARE(sim.requests(u"SendSMS"_s).size(), 2);
    const QString stopped =
        u"发送中止：第[ 2 ]次的发送记录无法写入数据库（数据库的索引文件 db.db-shm 被删除、替换或截短了，"_s;
    QVERIFY2(std::ranges::any_of(lines, [&](const QString& line) { return line.startsWith(stopped); }),
             qPrintable(lines.join(u'\n')));
    // The pages' connection refuses as well.
    QVERIFY_THROWS_EXCEPTION(StoreError, m_db->scalar(u"SELECT count(*) FROM send"_s));

    // The next start: the database and its log as the job left them.
    QTemporaryDir next;
    const QString nextPath = next.filePath(u"db.db"_s);
    QVERIFY(QFile::copy(m_store->dbPath, nextPath));
    QVERIFY(QFile::copy(m_store->dbPath + u"-wal"_s, nextPath + u"-wal"_s));
    Database restarted(nextPath, kTestPassword);
    std::optional<UnfinishedSendPlan> unfinished = SendPlanStore(restarted).TakeUp(u"acct"_s);
    QVERIFY(unfinished);
    QCOMPARE(unfinished->unknownBatches(), QList<qsizetype>{2});
    QCOMPARE(unfinished->pendingNumbers(), numbers.mid(10'000));
    QStringList tags;
    for (const QVariantList& row : restarted.query(u"SELECT tag FROM send ORDER BY sid"_s).rows)
        tags.append(row.at(0).toString());
    QCOMPARE(tags, (QStringList{u"成功"_s, u"未知"_s}));
}

namespace {

struct Runner
{
    QString dbPath;
    QString endpoint;
    std::unique_ptr<QProcess> start(const QStringList& mode) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(RUNNER_PATH),
                       QStringList{dbPath, kTestPassword, endpoint, u"acct"_s, u"pw"_s} + mode);
        return process;
    }
};

QHash<QString, int> Received(const GatewaySim& sim)
{
    QHash<QString, int> received;
    for (const SimRequest& request : sim.requests(u"SendSMS"_s)) {
        for (const QString& n : request.parameter(u"callee").split(u',', Qt::SkipEmptyParts))
            ++received[n];
    }
    return received;
}

QString WriteList(const QTemporaryDir& dir, const QStringList& numbers)
{
    const QString path = dir.filePath(u"numbers.txt"_s);
    QFile list(path);
    if (list.open(QIODevice::WriteOnly))
        list.write(numbers.join(u"\r\n"_s).toUtf8());
    return path;
}

} // namespace

// A process runs a job and is killed with no clean-up at fixed points: with each batch on
// the wire and between batches. A second run takes the plan up as "继续发送" does: every
// number reaches the gateway exactly once, the batch on the wire is recorded "未知" and not
// sent again, and nothing stays open.
void TestSendResume::killedAtFixedPoints()
{
    QUILLO_LOCAL_ENGINE_ONLY(); // the send lock of a database file
    QuietGateway sim(100'000'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    const QStringList numbers = Numbers(12'500); // three batches
    QTemporaryDir dir;
    const QString listPath = WriteList(dir, numbers);

    for (int batch = 1; batch <= 3; ++batch) {
        for (const bool onWire : {true, false}) {
            if (batch == 3 && !onWire)
                continue; // after the last batch the job has ended
            QTemporaryDir dbDir;
            const Runner runner{dbDir.filePath(u"db.db"_s), sim.endpoint()};
            CreateDatabaseFile(runner.dbPath, kTestPassword);
            sim.clearRequests();
            sim.clearForced();
            if (onWire)
                sim.forceHang(u"SendSMS"_s, batch);
            // A long pause holds the job between batches.
            auto first = runner.start({u"start"_s, listPath, onWire ? u"0"_s : u"2000"_s});
            QVERIFY(first->waitForStarted());
            Database db(runner.dbPath, kTestPassword);
            if (onWire)
                QTRY_COMPARE_WITH_TIMEOUT(sim.requests(u"SendSMS"_s).size(), batch, 20'000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(db.scalar(u"SELECT count(*) FROM send"_s).toInt(), batch, 20'000);
            first->kill();
            QVERIFY(first->waitForFinished(10'000));

            sim.clearForced();
            auto second = runner.start({u"resume"_s, u"0"_s});
            QVERIFY(second->waitForFinished(30'000));
            QVERIFY2(second->exitCode() == 0, second->readAll().constData());

            const QString where = u"batch %1 %2"_s.arg(batch).arg(onWire ? u"on the wire" : u"done");
            const QHash<QString, int> received = Received(sim);
            QVERIFY2(received.size() == numbers.size(), qPrintable(where));
            for (const QString& n : numbers)
                QVERIFY2(received.value(n) == 1, qPrintable(u"%1: %2 sent %3 times"_s.arg(where, n).arg(received[n])));
            QStringList tags;
            for (const QVariantList& row : db.query(u"SELECT tag FROM send ORDER BY sid"_s).rows)
                tags.append(row.at(0).toString());
            QStringList expected(3, u"成功"_s);
            if (onWire) {
                expected.removeAt(batch - 1);
                expected.insert(batch - 1, u"未知"_s);
            }
            QCOMPARE(tags, expected);
            QCOMPARE(db.scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toInt(), 0);
        }
    }
}

// While one process sends, a second one on the same database can neither take up its
// running plan nor start a job of its own; once the first has ended it finds nothing to send.
void TestSendResume::secondProcessCannotClaimRunningPlan()
{
    QUILLO_LOCAL_ENGINE_ONLY(); // the send lock of a database file
    QuietGateway sim(100'000'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    const QStringList numbers = Numbers(10'500);
    QTemporaryDir dir;
    const Runner runner{dir.filePath(u"db.db"_s), sim.endpoint()};
    CreateDatabaseFile(runner.dbPath, kTestPassword);

    auto first = runner.start({u"start"_s, WriteList(dir, numbers), u"1500"_s});
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests(u"SendSMS"_s).size(), 1, 20'000);
    for (const QStringList& mode :
         {QStringList{u"resume"_s, u"0"_s}, QStringList{u"start"_s, WriteList(dir, numbers), u"0"_s}}) {
        auto second = runner.start(mode);
        QVERIFY(second->waitForFinished(20'000));
        QCOMPARE(second->exitCode(), 3);
    }
    QVERIFY(first->waitForFinished(30'000));
    QCOMPARE(first->exitCode(), 0);
    auto after = runner.start({u"resume"_s, u"0"_s});
    QVERIFY(after->waitForFinished(20'000));
    QVERIFY(after->readAll().contains("nothing to resume"));
    const QHash<QString, int> received = Received(sim);
    QCOMPARE(received.size(), numbers.size());
    QVERIFY(std::ranges::all_of(received, [](int times) { return times == 1; }));
}

// The same as the fixed points, at random moments; run with the `stress` label
// (QUILLO_STRESS=1). Numbers of the batch of unknown outcome reach the gateway at most once.
void TestSendResume::killedAtRandomMoments()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    if (!qEnvironmentVariableIsSet("QUILLO_STRESS"))
        QSKIP("a stress run: ctest -L stress");
    QuietGateway sim(100'000'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));

    const int rounds = qEnvironmentVariableIntValue("QUILLO_STRESS_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("QUILLO_STRESS_ROUNDS")
                           : 30;
    const QStringList numbers = Numbers(12'500);
    QTemporaryDir folder;
    const QString listPath = WriteList(folder, numbers);
    const quint32 seed = qEnvironmentVariableIsSet("QUILLO_KILL_SEED")
                             ? qEnvironmentVariableIntValue("QUILLO_KILL_SEED")
                             : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("kill seed %u (QUILLO_KILL_SEED repeats it)", seed);
    const auto slowBatches = [&sim] {
        sim.clearForced();
        for (int n = 1; n <= 8; ++n)
            sim.forceDelay(u"SendSMS"_s, 40ms, n); // so that kills find batches on the wire
    };

    int duration = 0;
    for (int round = 0; round <= rounds; ++round) {
        QTemporaryDir dir;
        const Runner runner{dir.filePath(u"db.db"_s), sim.endpoint()};
        CreateDatabaseFile(runner.dbPath, kTestPassword);
        sim.clearRequests();
        slowBatches();

        // Round 0 runs to the end and measures the job; later rounds kill it within that time.
        auto first = runner.start({u"start"_s, listPath, u"10"_s});
        QVERIFY(first->waitForStarted());
        QVERIFY(first->waitForReadyRead(30'000));
        QElapsedTimer timer;
        timer.start();
        if (round == 0) {
            QVERIFY(first->waitForFinished(30'000));
            duration = std::max(1, int(timer.elapsed()));
        } else if (!first->waitForFinished(int(random.bounded(quint32(duration))))) {
            first->kill();
            first->waitForFinished(10'000);
        }

        Database db(runner.dbPath, kTestPassword);
        const bool planStored = db.scalar(u"SELECT count(*) FROM sendplan"_s).toInt() > 0;
        slowBatches();
        auto second =
            runner.start(planStored ? QStringList{u"resume"_s, u"10"_s} : QStringList{u"start"_s, listPath, u"10"_s});
        QVERIFY(second->waitForFinished(30'000));
        QVERIFY2(second->exitCode() == 0, second->readAll().constData());

        const QHash<QString, int> received = Received(sim);
        QSet<QString> unknown;
        for (const QVariantList& row : db.query(u"SELECT mobno FROM send WHERE tag = '未知'"_s).rows) {
            for (const QString& n : row.at(0).toString().split(u','))
                unknown.insert(n);
        }
        for (const QString& n : numbers) {
            const int times = received.value(n);
            QVERIFY2(unknown.contains(n) ? times <= 1 : times == 1,
                     qPrintable(u"round %1: %2 sent %3 times"_s.arg(round).arg(n).arg(times)));
        }
        QCOMPARE(db.scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toInt(), 0);
    }
}

// Desktops of a team: a plan is claimed by the connection that made or took it up; no other
// connection is offered it, loads it or writes its states until that connection has ended.
void TestSendResume::teamPlanIsClaimedByOneConnection()
{
    QUILLO_TEAM_ENGINE_ONLY();
    const SendPlan plan = PlanOf(Numbers(12'000));
    std::unique_ptr<Database> desk1 = m_store->connect();
    std::unique_ptr<Database> desk2 = m_store->connect();
    std::unique_ptr<Database> desk3 = m_store->connect();
    const qint64 id = SendPlanStore(*desk1).Create(u"demo"_s, plan);
    QVERIFY(!SendPlanStore(*desk2).TakeUp(u"demo"_s));
    QVERIFY(!SendPlanStore(*desk2).Load(id));

    desk1.reset(); // the desktop died: the server drops its claim as its session ends
    std::optional<UnfinishedSendPlan> taken;
    QTRY_VERIFY((taken = SendPlanStore(*desk2).TakeUp(u"demo"_s)).has_value());
    QCOMPARE(taken->planId, id);
    QVERIFY(!SendPlanStore(*desk3).TakeUp(u"demo"_s));
    QVERIFY(!SendPlanStore(*desk3).Load(id));
    QVERIFY_THROWS_EXCEPTION(StoreError, SendPlanStore(*desk3).SetStates(id, WithStates(plan, u"SPP")));
    QCOMPARE(states(id), u"PPP"_s);
    SendPlanStore(*desk2).SetStates(id, WithStates(plan, u"SPP"));
    QCOMPARE(states(id), u"SPP"_s);
}

// Two copies of the program on one team database: while a job runs on one desk another finds
// nothing to take up; killed, the job is taken up by exactly one of two desks that look at
// once, and every number reaches the gateway once.
void TestSendResume::teamJobKilledIsResumedOnExactlyOneDesk()
{
    QUILLO_TEAM_ENGINE_ONLY();
    QuietGateway sim(100'000'000);
    QVERIFY2(sim.listening, qPrintable(sim.errorString()));
    const QStringList numbers = Numbers(12'500); // three batches
    QTemporaryDir dir;
    const Runner desk{u"team:"_s + TeamTestConninfo(), sim.endpoint()};

    auto first = desk.start({u"start"_s, WriteList(dir, numbers), u"60000"_s});
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_db->scalar(u"SELECT count(*) FROM send"_s).toInt(), 1, 20'000);
    auto other = desk.start({u"resume"_s, u"0"_s});
    QVERIFY(other->waitForFinished(20'000));
    QVERIFY(other->readAll().contains("nothing to resume"));

    first->kill();
    QVERIFY(first->waitForFinished(10'000));
    // The server ends the dead desktop's session, and with it the claim.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_db->scalar(u"SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2"_s).toInt(), 0,
        10'000);
    auto a = desk.start({u"resume"_s, u"0"_s});
    auto b = desk.start({u"resume"_s, u"0"_s});
    QVERIFY(a->waitForFinished(30'000) && b->waitForFinished(30'000));
    QCOMPARE(a->exitCode(), 0);
    QCOMPARE(b->exitCode(), 0);
    const bool aIdle = a->readAll().contains("nothing to resume");
    const bool bIdle = b->readAll().contains("nothing to resume");
    QVERIFY(aIdle != bIdle);

    const QHash<QString, int> received = Received(sim);
    QCOMPARE(received.size(), numbers.size());
    QVERIFY(std::ranges::all_of(received, [](int times) { return times == 1; }));
    QCOMPARE(tags(), QStringList(3, u"成功"_s));
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toInt(), 0);
}

QTEST_GUILESS_MAIN(TestSendResume)
#include "tst_send_resume.moc"
