// The recipient list and the send job's preparation with a million numbers: duplicates
// removal (against `sort -f` of the same lines), the count after a one-line edit, loading
// the list, the memory the list takes, and the plan of a 1,000,000-number job; and a
// personalised job of 100,000 numbers with the address book it is filled from.
#include "send/recipient_list.h"
#include "send/send_job.h"
#include "send/send_plan.h"
#include "send/send_plan_store.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// `n` eleven-digit numbers, one a line, in random order, one in ten a repeat of another.
QString numberLines(int n)
{
    std::vector<qint64> numbers;
    numbers.reserve(std::size_t(n));
    const int distinct = n - n / 10;
    for (int i = 0; i < n; ++i)
        numbers.push_back(13'000'000'000LL + (i < distinct ? i : i % distinct) * 7919LL % 1'000'000'000LL);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(42));
    QString text;
    text.reserve(qsizetype(n) * 13);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += u"\r\n";
        text += QString::number(numbers[i]);
    }
    return text;
}

const QString& millionLines()
{
    static const QString text = numberLines(1'000'000);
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

void BM_RemoveDuplicateLines(benchmark::State& state)
{
    RecipientList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.SetText(millionLines());
        state.ResumeTiming();
        list.RemoveDuplicateLines();
    }
    state.counters["lines_after"] = double(list.LineCount());
}
BENCHMARK(BM_RemoveDuplicateLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Lines that are not all digits (a name before each number) go through the user's
// collation; measured in the Chinese collation.
void BM_RemoveDuplicateLinesCollated(benchmark::State& state)
{
    static const QString text = [] {
        const QStringList names{u"张三"_s, u"李四"_s, u"王五"_s, u"Zhao"_s, u"qian"_s};
        QStringList lines = millionLines().split(u"\r\n"_s);
        for (qsizetype i = 0; i < lines.size(); ++i)
            lines[i].prepend(names[i % names.size()] + u' ');
        return lines.join(u"\r\n"_s);
    }();
    QLocale::setDefault(QLocale(u"zh_CN"_s));
    RecipientList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.SetText(text);
        state.ResumeTiming();
        list.RemoveDuplicateLines();
    }
    QLocale::setDefault(QLocale::c());
    state.counters["lines_after"] = double(list.LineCount());
}
BENCHMARK(BM_RemoveDuplicateLinesCollated)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: `sort -f` of the same lines (LF-separated bytes) in the environment's locale.
void BM_SortF(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(u"lines.txt"_s);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    QString lf = millionLines();
    file.write(lf.replace(u"\r\n"_s, u"\n"_s).toUtf8() + '\n');
    file.close();
    for (auto _ : state) {
        QProcess sort;
        sort.start(u"sort"_s, {u"-f"_s, input, u"-o"_s, dir.filePath(u"sorted.txt"_s)});
        if (!sort.waitForFinished(60'000) || sort.exitCode() != 0) {
            state.SkipWithError("sort -f failed");
            return;
        }
    }
}
BENCHMARK(BM_SortF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// prepare, split, pick the deliverable numbers and build all 200 batch texts
void BM_SendPlan(benchmark::State& state)
{
    const QString& text = millionLines();
    RecipientList list;
    list.SetText(text);
    const qint64 count = list.Count();
    qsizetype characters = 0;
    for (auto _ : state) {
        const SendPlan plan = SendPlan::Prepare(text, count, u"会议通知"_s, 1);
        for (qsizetype i = 0; i < plan.batches.size(); ++i) {
            const QString callee = plan.batchText(i).toString();
            characters += callee.size();
            benchmark::DoNotOptimize(callee.constData());
        }
        state.counters["batches"] = double(plan.batches.size());
    }
    benchmark::DoNotOptimize(characters);
}
BENCHMARK(BM_SendPlan)->Unit(benchmark::kMillisecond);

// The same with an opt-out list of 10,000 numbers, every 100th number of the list on it.
void BM_SendPlanWithOptOut(benchmark::State& state)
{
    const QString& text = millionLines();
    RecipientList list;
    list.SetText(text);
    const qint64 count = list.Count();
    QSet<QString> optedOut;
    const QStringList lines = text.split(u"\r\n"_s, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); i += 100)
        optedOut.insert(lines.at(i));
    for (auto _ : state) {
        const SendPlan plan = SendPlan::Prepare(text, count, u"会议通知"_s, 1, optedOut);
        benchmark::DoNotOptimize(plan.numbers.constData());
        state.counters["skipped"] = double(plan.skippedOptedOut);
    }
}
BENCHMARK(BM_SendPlanWithOptOut)->Unit(benchmark::kMillisecond);

// A key press in the middle of the list: the line is replaced and the count read.
void BM_CountAfterOneLineEdit(benchmark::State& state)
{
    RecipientList list;
    list.SetText(numberLines(int(state.range(0))));
    const qsizetype row = list.LineCount() / 2;
    const QString lines[] = {u"13800000001"_s, u"1380000000,1"_s};
    int flip = 0;
    for (auto _ : state) {
        list.ReplaceLines(row, 1, lines[flip ^= 1]);
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_CountAfterOneLineEdit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_SetText(benchmark::State& state)
{
    RecipientList list;
    for (auto _ : state) {
        list.SetText(millionLines());
        benchmark::DoNotOptimize(list.Count());
    }
}
BENCHMARK(BM_SetText)->Unit(benchmark::kMillisecond);

// Resident size added by a list of 1,000,000 numbers (the text it came from is freed).
void BM_ListMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const qint64 before = residentBytes();
        auto list = std::make_unique<RecipientList>();
        {
            const QString text = numberLines(1'000'000);
            list->SetText(text);
        }
        const qint64 after = residentBytes();
        state.counters["added_MB"] = double(after - before) / 1e6;
        state.counters["count"] = double(list->Count());
    }
}
BENCHMARK(BM_ListMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A personalised job of 100,000 numbers, each in the address book (an encrypted file) with a
// name and a remark, so that every number's text is its own: the fields read from the file,
// the plan filled, grouped and cut into 100,000 batches, and the plan kept in the file, as a
// job does before its first batch; each phase's wall time, and the resident size they add
// (the most of any run; the list text is made before).
void BM_PersonalisedJobPreparation(benchmark::State& state)
{
    constexpr int kNumbers = 100'000;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"db.db"_s);
    CreateDatabaseFile(path, u"bench"_s);
    Database db(path, u"bench"_s);
    QStringList numbers;
    {
        Transaction transaction(db);
        for (int i = 0; i < kNumbers; ++i) {
            numbers.append(QString::number(13'900'000'000LL + i * 7LL));
            db.exec(u"INSERT INTO telbook (mobno, tname, memo, uid, tid) VALUES (?, ?, ?, 'bench', 0)"_s,
                    {numbers.last(), u"客户%1"_s.arg(i), u"会员卡%1"_s.arg(i % 9973)});
        }
        transaction.commit();
    }
    const QString text = numbers.join(u"\r\n"_s);
    RecipientList list;
    list.SetText(text);
    const qint64 count = list.Count();
    const QString message = u"{姓名}您好，您的{备注}积分即将到期，请于本月底前使用。退订回T"_s;
    double addedMb = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        QElapsedTimer phase;
        phase.start();
        const PersonalFieldsByNumber fields = AddressBookFields(db, u"bench"_s);
        state.counters["fields_ms"] = double(phase.restart());
        const SendPlan plan = SendPlan::PreparePersonalised(text, count, message, 70, fields);
        state.counters["plan_ms"] = double(phase.restart());
        SendPlanStore(db).Create(u"bench"_s, plan);
        state.counters["store_ms"] = double(phase.elapsed());
        addedMb = std::max(addedMb, double(residentBytes() - before) / 1e6);
        state.counters["batches"] = double(plan.batches.size());
    }
    state.counters["added_MB"] = addedMb;
}
BENCHMARK(BM_PersonalisedJobPreparation)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
