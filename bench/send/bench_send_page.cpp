// The send page's number box with a long list, offscreen: a key press in the box until the
// count `hm` is painted (also with a screen reader listening), loading the list until the
// page is painted, and the resident size the loaded list adds to the program. The message
// box: a key press until its forbidden words are marked and painted.
#include "common/account_state.h"
#include "common/program_folder.h"
#include "send/forbidden_words.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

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

// A shown send page over a temporary database, in a temporary program folder with the given
// keyword.txt (none when empty); the news is never fetched.
struct Page
{
    QTemporaryDir dir;
    AccountState account;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm3> page;
    QWidget* mob = nullptr;
    QLabel* hm = nullptr;

    explicit Page(const QByteArray& keywordFile = {})
    {
        SetProgramFolderForTesting(dir.path());
        if (!keywordFile.isEmpty()) {
            QFile file(dir.filePath(u"keyword.txt"_s));
            if (!file.open(QIODevice::WriteOnly) || file.write(keywordFile) != keywordFile.size())
                qFatal("keyword.txt not written");
        }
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
    ~Page()
    {
        page.reset();
        SetProgramFolderForTesting({});
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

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

// Chinese text from a pool of 600 characters, by a fixed sequence: `words` distinct words of
// 2 to 4 characters (keyword.txt, UTF-8) and a message of `length` characters that holds
// some of them among the rest.
struct ChineseSample
{
    QByteArray keywordFile;
    QString message;

    ChineseSample(int words, int length)
    {
        quint32 seed = 12345;
        const auto next = [&seed](quint32 bound) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % bound;
        };
        const auto character = [&next] { return QChar(char16_t(0x4E00 + next(600) * 7)); };
        QSet<QString> chosen;
        QString file = u"# 违规关键字\n"_s;
        QStringList list;
        while (chosen.size() < words) {
            QString word;
            for (quint32 n = 2 + next(3); n > 0; --n)
                word += character();
            if (!chosen.contains(word)) {
                chosen.insert(word);
                list.append(word);
                file += word + u'\n';
            }
        }
        keywordFile = file.toUtf8();
        while (message.size() < length) {
            if (!list.isEmpty() && next(20) == 0)
                message += list[qsizetype(next(quint32(list.size())))];
            else
                message += character();
        }
        message.truncate(length);
    }
};

// What the page does with the words at each key press, without the widgets: the marks and
// the words named (two scans of the message), and the automaton built from the file.
void BM_ForbiddenWordsScan(benchmark::State& state)
{
    const ChineseSample sample(10'000, 1000);
    const ForbiddenWords words(ForbiddenWords::ParseList(QString::fromUtf8(sample.keywordFile)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(words.Spans(sample.message));
        benchmark::DoNotOptimize(words.WordsIn(sample.message));
    }
}
BENCHMARK(BM_ForbiddenWordsScan)->Unit(benchmark::kMicrosecond);

void BM_ForbiddenWordsBuild(benchmark::State& state)
{
    const ChineseSample sample(10'000, 1000);
    const QStringList list = ForbiddenWords::ParseList(QString::fromUtf8(sample.keywordFile));
    for (auto _ : state)
        benchmark::DoNotOptimize(ForbiddenWords(list));
}
BENCHMARK(BM_ForbiddenWordsBuild)->Unit(benchmark::kMillisecond);

// One character typed at the end of a message of 1,000 characters (as an input method
// commits it) and taken back again, each followed by the events it caused and the message
// box painted with its marks. The first argument is the number of forbidden words.
void BM_MessageKeyPressToMarksPainted(benchmark::State& state)
{
    const int words = int(state.range(0));
    const ChineseSample sample(words, 1000);
    Page page(words > 0 ? sample.keywordFile : QByteArray());
    auto* txt = page.page->findChild<QPlainTextEdit*>(u"txt"_s);
    page.page->setMessageText(sample.message);
    txt->setFocus();
    txt->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    const qsizetype marks = txt->document()->firstBlock().layout()->formats().size();
    if ((words > 0) != (marks > 0)) {
        state.SkipWithError("the message's marks do not match the words");
        return;
    }
    bool typed = false;
    for (auto _ : state) {
        typed = !typed;
        if (typed) {
            QInputMethodEvent commit;
            commit.setCommitString(u"好"_s);
            QApplication::sendEvent(txt, &commit);
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(txt, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(txt, &release);
        }
        QApplication::processEvents();
        txt->viewport()->repaint();
    }
    state.counters["marks"] = double(marks);
}
BENCHMARK(BM_MessageKeyPressToMarksPainted)
    ->Arg(0)
    ->Arg(10'000)
    ->ArgName("words")
    ->Unit(benchmark::kMicrosecond)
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
