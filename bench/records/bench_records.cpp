// The sent-records page on a long history: 500,000 rows in `send`, 100,000 of them the
// account's. From a click on a status item to the first rows painted, the initial
// 10000-row listing, and the memory the page takes for the largest listing.
#include "common/account_state.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"qordu271846"_s;

qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

struct History
{
    // On the disk the program folder lies on, not in a memory file system.
    QTemporaryDir dir{QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s};
    std::unique_ptr<Database> db;

    History()
    {
        const QString path = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(path, kPassword);
        db = std::make_unique<Database>(path, kPassword);
        // Every fifth row is the account's; one in four of those failed.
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

void paint(TForm8& page)
{
    auto* grid = page.findChild<QTableView*>(u"wwDBGrid1"_s);
    benchmark::DoNotOptimize(grid->viewport()->grab());
}

// A click on "短信发送记录[全部]" (100,000 rows) or "发送成功" (95,000): listing and first paint.
void BM_StatusItemToFirstRows(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    TForm8 page(account, *history().db);
    page.resize(1000, 640);
    page.show();
    page.runShowHandlingOnce();
    auto* tree = page.findChild<QTreeWidget*>(u"tv1"_s);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* chosen = state.range(0) == 0 ? root : root->child(0);
    QTreeWidgetItem* other = root->child(2); // "待发送", no rows
    for (auto _ : state) {
        state.PauseTiming();
        tree->setCurrentItem(other);
        state.ResumeTiming();
        tree->setCurrentItem(chosen);
        paint(page);
    }
    state.counters["rows"] = double(page.model()->rowCount());
}
BENCHMARK(BM_StatusItemToFirstRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The page's creation with the logged-in account: the initial listing of 10000 rows, painted.
void BM_InitialListing(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    for (auto _ : state) {
        TForm8 page(account, *history().db);
        page.resize(1000, 640);
        page.show();
        paint(page);
        state.counters["rows"] = double(page.model()->rowCount());
    }
}
BENCHMARK(BM_InitialListing)->Unit(benchmark::kMillisecond);

// Resident size added by the page holding the 100,000-row listing, scrolled through once
// and with every row selected.
void BM_ListingMemory(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    history();
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto page = std::make_unique<TForm8>(account, *history().db);
        page->resize(1000, 640);
        page->show();
        page->runShowHandlingOnce();
        auto* tree = page->findChild<QTreeWidget*>(u"tv1"_s);
        tree->setCurrentItem(tree->topLevelItem(0));
        auto* grid = page->findChild<QTableView*>(u"wwDBGrid1"_s);
        grid->scrollToBottom();
        paint(*page);
        page->model()->selectAll();
        const qint64 after = residentBytes();
        state.counters["added_MB"] = double(after - before) / 1e6;
        state.counters["rows"] = double(page->model()->rowCount());
    }
}
BENCHMARK(BM_ListingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
