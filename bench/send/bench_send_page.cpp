// The send page's number box with a long list, offscreen: a key press in the box until the
// count `hm` is painted (also with a screen reader listening), loading the list until the
// page is painted, and the resident size the loaded list adds to the program.
#include "common/account_state.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// `n` distinct eleven-digit numbers, one a line.
QString numberLines(int n)
{
    QString text;
    text.reserve(qsizetype(n) * 13);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += u"\r\n";
        text += QString::number(13'000'000'000LL + i * 7919LL % 1'000'000'000LL);
    }
    return text;
}

qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// A shown send page over a temporary database; the news is never fetched.
struct Page
{
    QTemporaryDir dir;
    AccountState account;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm3> page;
    QWidget* mob = nullptr;
    QLabel* hm = nullptr;

    Page()
    {
        const QString path = dir.filePath(u"db.db"_s);
        CreateDatabaseFile(path, u"bench-password"_s);
        db = std::make_unique<Database>(path, u"bench-password"_s);
        account.uid = u"bench"_s;
        account.balance = u"100"_s;
        page = std::make_unique<TForm3>(account, *db);
        page->setNewsDelay(std::chrono::hours(1));
        page->resize(900, 600);
        page->show();
        mob = page->findChild<QWidget*>(u"mob"_s);
        hm = page->findChild<QLabel*>(u"hm"_s);
        QApplication::processEvents();
    }

    // The list set and everything painted.
    void load(const QString& text)
    {
        page->recipients().SetText(text);
        QApplication::processEvents();
        page->repaint();
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(mob, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(mob, &release);
    }
};

// Whether the accessibility bridge is on (the program runs under scripts/with-atspi.sh): it
// joins the bus a moment after the start.
bool AccessibilityOn()
{
    static const bool on = [] {
        QElapsedTimer waited;
        waited.start();
        while (!QAccessible::isActive() && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return QAccessible::isActive();
    }();
    return on;
}

// A comma typed at the end of the list (one more, empty, token) and taken back again, each
// key press followed by the events it caused and `hm` painted. With the second argument 1,
// the accessibility bridge is on and every change, caret move and count goes out on the
// accessibility bus as the key press is handled.
void BM_KeyPressToCountPainted(benchmark::State& state)
{
    const int n = int(state.range(0));
    const bool accessible = state.range(1) != 0;
    Page page;
    page.load(numberLines(n));
    page.mob->setFocus();
    page.key(Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    if (accessible != AccessibilityOn()) {
        state.SkipWithError(accessible ? "no accessibility bus: run under scripts/with-atspi.sh"
                                       : "the accessibility bridge is on: run without scripts/with-atspi.sh");
        return;
    }
    bool comma = false;
    for (auto _ : state) {
        comma = !comma;
        if (comma)
            page.key(Qt::Key_Comma, Qt::NoModifier, u","_s);
        else
            page.key(Qt::Key_Backspace);
        QApplication::processEvents();
        page.hm->repaint();
        if (page.hm->text() != QString::number(n + (comma ? 1 : 0))) {
            state.SkipWithError("hm shows a wrong count");
            break;
        }
    }
}
BENCHMARK(BM_KeyPressToCountPainted)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"numbers", "accessible"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// SetText on the list until the page with the box is painted.
void BM_LoadToPainted(benchmark::State& state)
{
    const QString text = numberLines(int(state.range(0)));
    Page page;
    for (auto _ : state) {
        page.load(text);
        state.PauseTiming();
        page.load({});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadToPainted)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Resident size a loaded list of 1,000,000 numbers adds to a shown page (the text it came
// from is freed before the second reading).
void BM_LoadedListMemory(benchmark::State& state)
{
    for (auto _ : state) {
        Page page;
        malloc_trim(0);
        const qint64 before = residentBytes();
        page.load(numberLines(1'000'000));
        malloc_trim(0);
        const qint64 after = residentBytes();
        state.counters["added_MB"] = double(after - before) / 1e6;
    }
}
BENCHMARK(BM_LoadedListMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise (scripts/with-atspi.sh gives a display and the bus).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
