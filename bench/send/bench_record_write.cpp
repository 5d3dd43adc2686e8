// A send job's record of each batch: the `send` row with the batch's 5,000 numbers and the
// plan's states, in one transaction committed before the next batch goes out
// (DatabaseSendRecordWriter). In the encrypted file as the job's thread sets it up
// (synchronous FULL), or with QUILLO_TEST_ENGINE=team in a team database of the test server
// (tests/support/store_engines.h) over loopback.
#include "send/send_plan.h"
#include "send/send_plan_store.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/store_engines.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// A database with a plan of `batches` batches of 5,000 numbers, started by the job's writer.
struct StartedPlan
{
    explicit StartedPlan(qsizetype batches) : dir(QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s)
    {
        if (TestingTeamEngine()) {
            db = FreshTeamDatabase();
        } else {
            CreateDatabaseFile(dir.filePath(u"db.db"_s), u"bench"_s);
            db = std::make_unique<Database>(dir.filePath(u"db.db"_s), u"bench"_s);
            db->exec(u"PRAGMA synchronous=FULL"_s);
        }
        QStringList numbers;
        for (qint64 i = 0; i < batches * 5000; ++i)
            numbers.append(QString::number(13'900'000'000LL + i));
        plan = SendPlan::Prepare(numbers.join(u"\r\n"_s), numbers.size(), u"您好，本周店庆全场八折"_s, 1);
        writer = std::make_unique<DatabaseSendRecordWriter>(*db);
        writer->PlanStarted(u"demo"_s, plan);
        // The plan's own pages reach the file from the log once per plan: not a record's cost.
        db->checkpoint();
    }

    void settle(qsizetype batch)
    {
        plan.batches[batch].state = SendBatchState::Submitted;
        SendRecord record{u"demo"_s,
                          plan.batchText(batch).toString(),
                          plan.batches[batch].count,
                          StoredSendMessage(plan.message),
                          QString::fromUtf16(kSentTag),
                          batch,
                          {}};
        writer->WriteRecord(record, plan);
    }

    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    SendPlan plan;
    std::unique_ptr<DatabaseSendRecordWriter> writer;
};

// Argument: the plan's batches. The last batch stays pending, so every record is one of a
// job under way (the plan stays open).
void BM_RecordPerBatch(benchmark::State& state)
{
    const qsizetype batches = state.range(0);
    StartedPlan started(batches);
    qsizetype batch = 0;
    for (auto _ : state) {
        started.settle(batch);
        batch = (batch + 1) % (batches - 1);
    }
    state.counters["team"] = started.db->isTeam() ? 1 : 0;
}
BENCHMARK(BM_RecordPerBatch)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(100);

// The record of a plan's last batch, which also marks the plan as finished: once per job.
void BM_RecordEndingPlan(benchmark::State& state)
{
    const qsizetype batches = state.range(0);
    std::unique_ptr<StartedPlan> started; // the previous one ends while the clock is stopped
    for (auto _ : state) {
        state.PauseTiming();
        started.reset();
        started = std::make_unique<StartedPlan>(batches);
        for (qsizetype batch = 0; batch + 1 < batches; ++batch)
            started->plan.batches[batch].state = SendBatchState::Submitted;
        state.ResumeTiming();
        started->settle(batches - 1);
    }
}
BENCHMARK(BM_RecordEndingPlan)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
