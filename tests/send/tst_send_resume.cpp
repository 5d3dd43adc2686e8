// Send plans: kept when a job starts, taken up after a run cut short, never sending a
// number twice; and opted-out numbers left out of a job.
#include "gateway_sim.h"
#include "send/send_job.h"
#include "send/send_plan_store.h"
#include "store/opt_out_list.h"
#include "store/store_fixture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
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

SendPlan PlanOf(const QStringList& numbers)
{
    return SendPlan::Prepare(numbers.join(u','), numbers.size(), u"您好"_s, 1);
}

// Stands in for the gateway: counts every number it is handed.
class CountingGateway final : public SendGateway
{
public:
    SendSmsResult SendSMS(const QString&, const QString&, const QString& callee, const QString&) override
    {
        for (const QString& n : callee.split(u',', Qt::SkipEmptyParts))
            ++received[n];
        ++calls;
        return SendSmsResult{u"1"_s};
    }
    QHash<QString, int> received;
    int calls = 0;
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
    }

    void takeUp_data();
    void takeUp();
    void resumedJobSendsOnlyWhatIsLeft();
    void optedOutNumbersAreLeftOut();
    void killedAtRandomMomentsSendsEachNumberOnce();

private:
    QStringList tags();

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

void TestSendResume::takeUp_data()
{
    QTest::addColumn<int>("settledBefore");  // batches settled before the cut
    QTest::addColumn<bool>("onWire");        // the next batch was on the wire
    QTest::addColumn<QByteArray>("machine"); // the machine that takes it up
    QTest::addColumn<bool>("tamper");        // the numbers were changed in the file
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("settled");
    QTest::addColumn<int>("unknownBatch");
    QTest::addColumn<int>("pendingNumbers");
    QTest::addColumn<QStringList>("tags");

    // Three batches: 5000, 5000, 2000 numbers.
    QTest::newRow("cut before the first batch")
        << 0 << false << "m1"_ba << false << true << 0 << -1 << 12'000 << QStringList{};
    QTest::newRow("cut between batches") << 1 << false << "m1"_ba << false << true << 1 << -1 << 7'000
                                         << QStringList{u"成功"_s};
    QTest::newRow("cut with batch 2 on the wire")
        << 1 << true << "m1"_ba << false << true << 2 << 1 << 2'000 << QStringList{u"成功"_s, u"未知"_s};
    QTest::newRow("cut with the last batch on the wire")
        << 2 << true << "m1"_ba << false << true << 3 << 2 << 0 << QStringList{u"成功"_s, u"成功"_s, u"未知"_s};
    QTest::newRow("database from another machine")
        << 1 << true << "m2"_ba << false << false << 0 << -1 << 0 << QStringList{u"成功"_s};
    QTest::newRow("numbers changed") << 0 << false << "m1"_ba << true << false << 0 << -1 << 0 << QStringList{};
}

void TestSendResume::takeUp()
{
    QFETCH(int, settledBefore);
    QFETCH(bool, onWire);
    QFETCH(QByteArray, machine);
    QFETCH(bool, tamper);

    const QStringList numbers = Numbers(12'000);
    SendPlan plan = PlanOf(numbers);
    SendPlanStore maker(*m_db, "m1");
    const qint64 id = maker.Create(u"demo"_s, plan);
    for (int i = 0; i < settledBefore; ++i) {
        maker.MarkInFlight(id, i);
        maker.SettleBatch(id, i,
                          {u"demo"_s, plan.batchText(i).toString(), plan.batches[i].count, u"您好"_s, u"成功"_s, i});
    }
    if (onWire)
        maker.MarkInFlight(id, settledBefore);
    if (tamper)
        m_db->exec(u"UPDATE sendplan SET numbers = replace(numbers, '13900000001', '13900000009')"_s);

    SendPlanStore store(*m_db, machine);
    const std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(u"DEMO"_s);
    QFETCH(bool, taken);
    QCOMPARE(unfinished.has_value(), taken);
    QFETCH(QStringList, tags);
    QCOMPARE(this->tags(), tags);
    const bool finished = m_db->scalar(u"SELECT finished FROM sendplan WHERE pid = ?"_s, {id}).toInt() == 1;
    if (!unfinished) {
        QVERIFY(finished); // never offered again
        return;
    }
    QFETCH(int, settled);
    QFETCH(int, unknownBatch);
    QFETCH(int, pendingNumbers);
    QCOMPARE(unfinished->settled, settled);
    QCOMPARE(unfinished->batchCount(), 3);
    QCOMPARE(unfinished->unknownBatch, unknownBatch);
    QCOMPARE(unfinished->pendingNumbers().size(), pendingNumbers);
    QCOMPARE(unfinished->pendingNumbers(), numbers.mid(numbers.size() - pendingNumbers));
    if (unknownBatch >= 0)
        QCOMPARE(unfinished->unknownNumbers(), numbers.mid(unknownBatch * 5000, plan.batches[unknownBatch].count));
    QCOMPARE(finished, !unfinished->hasPendingBatches());
    // Taken up once: the batch of unknown outcome is not recorded twice.
    if (unfinished->hasPendingBatches())
        QCOMPARE(store.TakeUp(u"demo"_s)->unknownBatch, -1);
    QCOMPARE(this->tags(), tags);
}

void TestSendResume::resumedJobSendsOnlyWhatIsLeft()
{
    const QStringList numbers = Numbers(12'000);
    const SendPlan plan = PlanOf(numbers);
    SendPlanStore store(*m_db);
    const qint64 id = store.Create(u"demo"_s, plan);
    store.MarkInFlight(id, 0);
    store.SettleBatch(id, 0, {u"demo"_s, plan.batchText(0).toString(), 5000, u"您好"_s, u"成功"_s, 0});
    store.MarkInFlight(id, 1);
    const std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(u"demo"_s);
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
    QCOMPARE(tags(), (QStringList{u"成功"_s, u"未知"_s, u"成功"_s}));
    QVERIFY(!store.Load(id)); // finished
    QVERIFY(!store.TakeUp(u"demo"_s));
}

void TestSendResume::optedOutNumbersAreLeftOut()
{
    OptOutList(*m_db).Add(u"demo"_s, u"13900000002"_s);
    OptOutList(*m_db).Add(u"demo"_s, u"+8613900000004"_s);
    SendInputs inputs;
    inputs.uid = u"demo"_s;
    inputs.balance = u"100"_s;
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

// A process runs a job against the stand-in gateway and is killed at a random moment; a
// second run takes the plan up as "继续发送" does. Over both runs every number reaches the
// gateway exactly once, except those of the batch of unknown outcome: at most once.
void TestSendResume::killedAtRandomMomentsSendsEachNumberOnce()
{
    GatewaySim::Options options;
    options.replyEvery = 0;
    GatewaySim sim(options);
    QVERIFY2(sim.listen(), qPrintable(sim.errorString()));
    sim.setAccount(u"acct"_s, u"pw"_s, 100'000'000);

    constexpr int kRounds = 30;
    const QStringList numbers = Numbers(12'500); // three batches
    QTemporaryDir folder;
    const QString listPath = folder.filePath(u"numbers.txt"_s);
    {
        QFile list(listPath);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(numbers.join(u"\r\n"_s).toUtf8());
    }
    const quint32 seed = qEnvironmentVariableIsSet("QUILLO_KILL_SEED")
                             ? qEnvironmentVariableIntValue("QUILLO_KILL_SEED")
                             : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qInfo("kill seed %u (QUILLO_KILL_SEED repeats it)", seed);

    const auto runner = [&](const QString& dbPath, const QStringList& modeArgs) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(RUNNER_PATH),
                       QStringList{dbPath, kTestPassword, sim.endpoint(), u"acct"_s, u"pw"_s} + modeArgs);
        return process;
    };
    const auto slowBatches = [&sim] {
        sim.clearForced();
        for (int n = 1; n <= 8; ++n)
            sim.forceDelay(u"SendSMS"_s, 40ms, n); // so that kills find batches on the wire
    };

    int duration = 0;
    int killedOnWire = 0;
    int killedBeforePlan = 0; // a kill before the plan was stored: nothing was sent
    for (int round = 0; round <= kRounds; ++round) {
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(dbPath, kTestPassword);
        sim.clearRequests();
        slowBatches();

        // Round 0 runs to the end and measures how long the job takes once its process is up
        // (its first log line); later rounds kill it at a random moment of that time.
        auto first = runner(dbPath, {u"start"_s, listPath, u"10"_s});
        QVERIFY(first->waitForStarted());
        QVERIFY(first->waitForReadyRead(30'000));
        QElapsedTimer timer;
        timer.start();
        if (round == 0) {
            QVERIFY(first->waitForFinished(30'000));
            duration = std::max(1, int(timer.elapsed()));
        } else {
            const int killAt = int(random.bounded(quint32(duration)));
            if (!first->waitForFinished(killAt))
                first->kill();
            first->waitForFinished(10'000);
        }

        Database db(dbPath, kTestPassword);
        const bool planStored = db.scalar(u"SELECT count(*) FROM sendplan"_s).toInt() > 0;
        killedBeforePlan += planStored ? 0 : 1;
        killedOnWire += db.scalar(u"SELECT count(*) FROM sendplan WHERE inflight IS NOT NULL"_s).toInt();
        slowBatches();
        // No plan: the job had not begun, the user sends the list again.
        auto second =
            runner(dbPath, planStored ? QStringList{u"resume"_s, u"10"_s} : QStringList{u"start"_s, listPath, u"10"_s});
        QVERIFY(second->waitForFinished(30'000));
        QVERIFY2(second->exitCode() == 0, second->readAll().constData());

        QHash<QString, int> received;
        for (const SimRequest& request : sim.requests(u"SendSMS"_s)) {
            for (const QString& n : request.parameter(u"callee").split(u',', Qt::SkipEmptyParts))
                ++received[n];
        }
        QSet<QString> unknown;
        for (const QVariantList& row : db.query(u"SELECT mobno FROM send WHERE tag = '未知'"_s).rows) {
            for (const QString& n : row.at(0).toString().split(u','))
                unknown.insert(n);
        }
        for (const QString& n : numbers) {
            const int times = received.value(n);
            if (unknown.contains(n))
                QVERIFY2(times <= 1, qPrintable(u"round %1: %2 sent %3 times"_s.arg(round).arg(n).arg(times)));
            else
                QVERIFY2(times == 1, qPrintable(u"round %1: %2 sent %3 times"_s.arg(round).arg(n).arg(times)));
        }
        QCOMPARE(
            received.size() + unknown.size() -
                [&] {
                    int both = 0;
                    for (const QString& n : unknown)
                        both += received.contains(n) ? 1 : 0;
                    return both;
                }(),
            numbers.size());
        QCOMPARE(db.scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toInt(), 0);
    }
    qInfo("job of %d ms; %d of %d kills before the plan was stored, %d with a batch on the wire", duration,
          killedBeforePlan, kRounds, killedOnWire);
}

QTEST_GUILESS_MAIN(TestSendResume)
#include "tst_send_resume.moc"
