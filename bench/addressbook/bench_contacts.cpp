// The contacts page on a large address book: 400,000 rows in `telbook`, 100,000 of them the
// account's, spread over a few categories; in the encrypted file, or with QUILLO_TEST_ENGINE=team
// in a team database of the test server (tests/support/store_engines.h) over loopback. From a click on the root
// "我的目录" (every contact of the account) or on a search to the first rows painted, and the memory the page takes for
// the largest listing.
#include "addressbook/contacts_model.h"
#include "addressbook/contacts_page.h"
#include "common/account_state.h"
#include "store/database.h"
#include "store/schema.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/tree_utils.h"
#include "support/store_engines.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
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

struct AddressBook
{
    // On the disk the program folder lies on, not in a memory file system.
    QTemporaryDir dir{QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s};
    std::unique_ptr<Database> db;

    AddressBook()
    {
        if (TestingTeamEngine()) {
            db = FreshTeamDatabase();
        } else {
            const QString path = dir.filePath(u"db.db"_s);
            CreateDatabaseFile(path, kPassword);
            db = std::make_unique<Database>(path, kPassword);
        }
        // Every fourth row is the account's, filed under categories 1 to 4; category 5 is empty.
        db->executeScript(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'demo'), "
                          "(2, 1, '华东区', 'demo'), (3, 1, '华南区', 'demo'), (4, 0, '同事', 'demo'), "
                          "(5, 0, '空分类', 'demo');"_s);
        db->executeScript(
            db->sql({u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                     "INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) "
                     "SELECT printf('139%08d', i), printf('客户%d号', i), printf('021-%08d', i), "
                     "'老客户，每月到店一次，喜欢新品', "
                     "CASE WHEN i % 4 = 0 THEN 'demo' ELSE 'user' || (i % 40) END, i % 5 FROM n"_s,
                     u"INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) "
                     "SELECT '139' || lpad(i::text, 8, '0'), '客户' || i || '号', '021-' || lpad(i::text, 8, '0'), "
                     "'老客户，每月到店一次，喜欢新品', "
                     "CASE WHEN i % 4 = 0 THEN 'demo' ELSE 'user' || (i % 40) END, i % 5 "
                     "FROM generate_series(1, 400000) AS i; ANALYZE"_s}));
    }
};

AddressBook& addressBook()
{
    static AddressBook book;
    return book;
}

void paint(TForm4& page)
{
    auto* grid = page.findChild<QTableView*>(u"wwDBGrid1"_s);
    benchmark::DoNotOptimize(grid->viewport()->grab());
}

// The page shown once, its tree loaded.
std::unique_ptr<TForm4> shownPage(AccountState& account)
{
    auto page = std::make_unique<TForm4>(account, *addressBook().db);
    page->resize(1000, 640);
    page->show();
    bool loaded = false;
    QObject::connect(page->categoryPanel(), &CategoryTreePanel::treeLoaded, page.get(), [&loaded] { loaded = true; });
    page->runShowHandlingOnce();
    for (QDeadlineTimer wait(30'000); !loaded && !wait.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return page;
}

// A click on "我的目录" (100,000 rows) or on "客户" (20,000): listing and first paint.
void BM_CategoryToFirstRows(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    const std::unique_ptr<TForm4> page = shownPage(account);
    TTreeUtils& utils = page->categoryPanel()->treeUtils();
    QTreeWidget* tree = page->categoryPanel()->treeView();
    QTreeWidgetItem* chosen = state.range(0) == 0 ? utils.RootNode() : utils.NodeById(1);
    QTreeWidgetItem* empty = utils.NodeById(5);
    for (auto _ : state) {
        state.PauseTiming();
        tree->setCurrentItem(empty);
        state.ResumeTiming();
        tree->setCurrentItem(chosen);
        paint(*page);
    }
    state.counters["rows"] = double(page->model()->rowCount());
}
BENCHMARK(BM_CategoryToFirstRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// "查找" by number with a key every contact of the account matches (100,000 rows).
void BM_SearchToFirstRows(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    const std::unique_ptr<TForm4> page = shownPage(account);
    auto* key = page->findChild<QLineEdit*>(u"keystr"_s);
    auto* search = page->findChild<QPushButton*>(u"btsch"_s);
    for (auto _ : state) {
        state.PauseTiming();
        key->setText(u"客户"_s);
        state.ResumeTiming();
        search->click();
        paint(*page);
    }
    state.counters["rows"] = double(page->model()->rowCount());
}
BENCHMARK(BM_SearchToFirstRows)->Unit(benchmark::kMillisecond);

// The same search until its last row is in the listing (the rows after the first come a
// slice at a time between events, the page usable meanwhile).
void BM_SearchToAllRows(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    const std::unique_ptr<TForm4> page = shownPage(account);
    auto* key = page->findChild<QLineEdit*>(u"keystr"_s);
    auto* search = page->findChild<QPushButton*>(u"btsch"_s);
    auto* total = page->findChild<QLineEdit*>(u"allmobno"_s);
    for (auto _ : state) {
        state.PauseTiming();
        key->setText(u"客户"_s);
        total->clear();
        state.ResumeTiming();
        search->click();
        paint(*page);
        for (QDeadlineTimer wait(60'000); total->text() != u"100000"_s && !wait.hasExpired();)
            QCoreApplication::processEvents();
    }
    state.counters["rows"] = double(page->model()->rowCount());
}
BENCHMARK(BM_SearchToAllRows)->Unit(benchmark::kMillisecond);

// Resident size added by the page holding the 100,000-row listing, scrolled through to the
// end and with every row selected.
void BM_ListingMemory(benchmark::State& state)
{
    AccountState account;
    account.uid = u"demo"_s;
    addressBook();
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const std::unique_ptr<TForm4> page = shownPage(account);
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
