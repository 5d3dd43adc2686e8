// The category panel loading a tree of 2,000 categories (nested four deep) offscreen: from
// LoadTree until every node is in the view, expanded and painted.
#include "common/account_state.h"
#include "store/database.h"
#include "store/schema.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/tree_utils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidgetItemIterator>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// 20 top categories, each with 9 children, each of those with 10 children: 20 + 180 + 1,800
// = 2,000; a tenth of them guest categories, and 2,000 of another account that are not shown.
struct Categories
{
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    Categories()
    {
        const QString path = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(path, u"bench-password"_s);
        db = std::make_unique<Database>(path, u"bench-password"_s);
        db->exec(u"BEGIN"_s);
        Statement insert(*db, u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (?, ?, ?, ?)"_s);
        int next = 1;
        auto add = [&](int pid, const QString& uid) {
            const int id = next++;
            insert.bindAll({id, pid, u"分类 %1"_s.arg(id), uid});
            while (insert.step()) {
            }
            insert.reset();
            return id;
        };
        for (const QString& uid : {u"bench"_s, u"other"_s}) {
            for (int a = 0; a < 20; ++a) {
                const int top = add(0, uid);
                for (int b = 0; b < 9; ++b) {
                    const int middle = add(top, b == 0 && uid == u"bench"_s ? u"guest"_s : uid);
                    for (int c = 0; c < 10; ++c)
                        add(middle, uid);
                }
            }
        }
        db->exec(u"COMMIT"_s);
    }
};

Categories& categories()
{
    static Categories c;
    return c;
}

void BM_LoadAndExpand2000(benchmark::State& state)
{
    AccountState account;
    account.uid = u"bench"_s;
    CategoryTreePanel panel(account, *categories().db, u"mb"_s, u"您确认要移动目录吗？"_s, u"右击操作分类"_s);
    panel.resize(240, 700);
    panel.show();
    QApplication::processEvents();
    int nodes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool loaded = false;
        QMetaObject::Connection c =
            QObject::connect(&panel, &CategoryTreePanel::treeLoaded, &panel, [&loaded] { loaded = true; });
        panel.LoadTree();
        while (!loaded)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(panel.treeView()->viewport()->grab());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QObject::disconnect(c);
        nodes = 0;
        for (QTreeWidgetItemIterator it(panel.treeView()); *it; ++it)
            nodes += (*it)->isExpanded() || (*it)->childCount() == 0 ? 1 : 0;
    }
    state.counters["nodes_expanded_or_leaf"] = nodes;
}
BENCHMARK(BM_LoadAndExpand2000)->UseManualTime()->Unit(benchmark::kMillisecond);

// What every load pays before reading: the fill job's own connection, opened with the key.
void BM_OpenWorkerConnection(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<Database> connection = categories().db->sibling();
        connection->open();
    }
}
BENCHMARK(BM_OpenWorkerConnection)->Unit(benchmark::kMillisecond);

} // namespace
