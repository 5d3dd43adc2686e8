// The statistics of the sent-records page on a long history: 500,000 rows in `send`
// stamped a minute apart over 347 days. The aggregate reading for 30 days and for the
// longest range, for an account that owns one row in five and for one that owns them all.
#include "records/send_statistics.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"qordu271846"_s;

struct History
{
    QTemporaryDir dir{QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s};
    std::unique_ptr<Database> db;

    History()
    {
        const QString path = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(path, kPassword);
        db = std::make_unique<Database>(path, kPassword);
        // Every fifth row is the account "demo"'s, and every row is the account "bulk"'s
        // in a second table copy below; one in twenty failed.
        db->executeScript(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
                          "INSERT INTO send (uid, mobno, num, msg, tag, intime) "
                          "SELECT CASE WHEN i % 5 = 0 THEN 'demo' ELSE 'user' || (i % 40) END, "
                          "printf('1380%07d,1390%07d,1370%07d', i, i, i), 3, "
                          "printf('您好，这是第%d批短信，感谢您一直以来的支持与信任，祝您生活愉快！', i), "
                          "CASE WHEN i % 20 = 0 THEN '失败:-07' ELSE '成功:提交' END, "
                          "datetime('2020-01-01', printf('+%d minutes', i)) FROM n"_s);
    }
};

History& history()
{
    static History h;
    return h;
}

// Arguments: days of the range (ending on the last day of the history), and 1 for the
// account that owns every row (the table's rows given to it first).
void BM_Statistics(benchmark::State& state)
{
    Database& db = *history().db;
    const bool bulk = state.range(1) == 1;
    const QString account = bulk ? u"bulk"_s : u"demo"_s;
    if (bulk)
        db.exec(u"UPDATE send SET uid = 'bulk'"_s);
    const QDate last(2020, 12, 13);
    const QDate first = last.addDays(-(state.range(0) - 1));
    qint64 total = 0;
    for (auto _ : state) {
        const SendStatistics stats = SendStatistics::Tally(db, account, first, last);
        total = stats.total();
        benchmark::DoNotOptimize(total);
    }
    state.counters["messages"] = double(total);
    if (bulk) // back to the shared history for the other runs
        db.executeScript(u"UPDATE send SET uid = CASE WHEN sid % 5 = 0 THEN 'demo' ELSE 'user' || (sid % 40) END"_s);
}
BENCHMARK(BM_Statistics)->Args({30, 0})->Args({366, 0})->Args({366, 1})->Unit(benchmark::kMillisecond);

} // namespace
