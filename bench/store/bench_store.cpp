// The local store's costs that users feel: one committed insert per batch of a send job,
// the fixed cost of a small statement, and the compaction at every start.
#include "store/compaction_p.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"qordu271846"_s;
const QString kNumbers = QString(120, u'1');

// On the disk the program folder lies on, not in a memory file system.
QTemporaryDir BenchFolder()
{
    return QTemporaryDir(QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s);
}

QString NewDatabase(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(u"db.db"_s);
    CreateDatabaseFile(path, kPassword);
    return path;
}

const QString kInsertSql = u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES (?, ?, ?, ?, ?)"_s;

QVariantList SendRow(int i)
{
    return {u"demo"_s, kNumbers, 10, u"您好，这是第%1批短信"_s.arg(i), u"成功:提交"_s};
}

// 10,000 rows into `send`, each committed on its own, as the send job writes them.
void BM_InsertEachCommitted(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QTemporaryDir dir = BenchFolder();
        Database db(NewDatabase(dir), kPassword);
        db.open();
        state.ResumeTiming();
        for (int i = 0; i < 10'000; ++i)
            db.exec(kInsertSql, SendRow(i));
    }
}

// The same with one statement prepared once: what the per-call parse costs.
void BM_InsertEachCommittedPrepared(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QTemporaryDir dir = BenchFolder();
        Database db(NewDatabase(dir), kPassword);
        db.open();
        state.ResumeTiming();
        Statement insert(db, kInsertSql);
        for (int i = 0; i < 10'000; ++i) {
            insert.bindAll(SendRow(i));
            insert.step();
            insert.reset();
        }
    }
}

// 10,000 reads of one row by its key, each a statement of its own: the cheapest statement a
// page runs, where a fixed cost per statement shows most.
void BM_ReadOneRowEach(benchmark::State& state)
{
    const QTemporaryDir dir = BenchFolder();
    Database db(NewDatabase(dir), kPassword);
    {
        Transaction fill(db);
        Statement insert(db, kInsertSql);
        for (int i = 0; i < 10'000; ++i) {
            insert.bindAll(SendRow(i));
            insert.step();
            insert.reset();
        }
        fill.commit();
    }
    for (auto _ : state) {
        for (int i = 1; i <= 10'000; ++i)
            benchmark::DoNotOptimize(db.scalar(u"SELECT tag FROM send WHERE sid = ?"_s, {i}));
    }
}

// A 100 MB database with every second row deleted, compacted.
void BM_Compaction(benchmark::State& state)
{
    const QTemporaryDir dir = BenchFolder();
    const QString original = NewDatabase(dir);
    {
        Database db(original, kPassword);
        const QString numbers = QString(1000, u'8');
        db.executeScript(u"BEGIN;"_s);
        for (int i = 0; i < 100'000; ++i)
            db.exec(u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES ('demo', ?, 80, 'x', '成功')"_s, {numbers});
        db.executeScript(u"COMMIT;"_s);
        db.exec(u"DELETE FROM send WHERE sid % 2 = 0"_s);
    }
    const QString path = dir.filePath(u"compacted.db"_s);
    qint64 before = 0;
    qint64 after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(original, path);
        before = QFileInfo(path).size();
        state.ResumeTiming();
        if (!CompactDatabaseFile(path, kPassword))
            state.SkipWithError("compaction failed");
        state.PauseTiming();
        after = QFileInfo(path).size();
        state.ResumeTiming();
    }
    state.counters["MB_before"] = double(before) / 1e6;
    state.counters["MB_after"] = double(after) / 1e6;
}

} // namespace

BENCHMARK(BM_InsertEachCommitted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InsertEachCommittedPrepared)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadOneRowEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
