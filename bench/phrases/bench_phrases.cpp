// The phrase library with 100,000 phrases in the account's scope (half its own, half guest
// ones) among 150,000: the page's first listing and a search, each until the grid is painted.
#include "common/account_state.h"
#include "phrases/phrases.h"
#include "phrases/phrases_model.h"
#include "phrases/phrases_page.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Library
{
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    Library()
    {
        const QString path = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(path, u"bench-password"_s);
        db = std::make_unique<Database>(path, u"bench-password"_s);
        db->exec(u"BEGIN"_s);
        Statement insert(*db, u"INSERT INTO mbsms (msg, tid, uid) VALUES (?, ?, ?)"_s);
        const QString owners[3] = {u"bench"_s, u"guest"_s, u"other"_s};
        for (int i = 0; i < 150'000; ++i) {
            insert.bindAll(
                {u"尊敬的客户，本店第%1期会员日全场八折，满100减20，详询门店。"_s.arg(i), i % 40, owners[i % 3]});
            while (insert.step()) {
            }
            insert.reset();
        }
        db->exec(u"COMMIT"_s);
    }
};

Library& library()
{
    static Library l;
    return l;
}

void paint(TForm5& page)
{
    benchmark::DoNotOptimize(page.findChild<QTableView*>(u"DBGrid1"_s)->viewport()->grab());
}

// The page's first showing, the page made beforehand as the shell makes it at start-up: the
// 100 newest phrases in scope, painted (the tree starts loading on its own worker meanwhile).
void BM_FirstListing(benchmark::State& state)
{
    AccountState account;
    account.uid = u"bench"_s;
    library();
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<TForm5>(account, *library().db);
        page->resize(900, 560);
        page->show();
        QApplication::processEvents();
        state.ResumeTiming();
        page->runShowHandlingOnce();
        paint(*page);
        state.PauseTiming();
        state.counters["rows"] = double(page->model()->rowCount());
        page.reset(); // waits for the tree's fill job
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstListing)->Unit(benchmark::kMillisecond);

// "查找" with a key found in about one phrase in ten thousand, and with one found in all.
void BM_Search(benchmark::State& state)
{
    AccountState account;
    account.uid = u"bench"_s;
    TForm5 page(account, *library().db);
    page.resize(900, 560);
    page.show();
    page.runShowHandlingOnce();
    page.findChild<QLineEdit*>(u"keystr"_s)->setText(state.range(0) == 0 ? u"第1234"_s : u"会员日"_s);
    for (auto _ : state) {
        page.search();
        paint(page);
    }
    state.counters["rows"] = double(page.model()->rowCount());
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The statements alone, without the page: the 100 newest, a search, the whole scope (root).
void BM_Statements(benchmark::State& state)
{
    Phrases phrases(*library().db);
    for (auto _ : state) {
        QList<qint64> ids;
        switch (state.range(0)) {
        case 0:
            ids = phrases.ListRecentPhrases(u"bench"_s);
            break;
        case 1:
            ids = phrases.SearchPhrases(u"bench"_s, u"第1234"_s);
            break;
        case 2:
            ids = phrases.ListPhrases(u"bench"_s, 0);
            break;
        }
        benchmark::DoNotOptimize(phrases.Fetch(ids.mid(0, 40)));
        state.counters["rows"] = double(ids.size());
    }
}
BENCHMARK(BM_Statements)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
