// The number list's export: 100,000 numbers through our writer against the workbook library
// alone writing the same cells with the same format (constant memory, 宋体 10, thin borders).
#include "store/spreadsheet_export.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kNumbers = 100'000;

// On the disk the program folder lies on, not in a memory file system.
QTemporaryDir BenchFolder()
{
    return QTemporaryDir(QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s);
}

const QStringList& Tokens()
{
    static const QStringList tokens = [] {
        QStringList list;
        list.reserve(kNumbers);
        for (int i = 0; i < kNumbers; ++i)
            list.append(u"1%1"_s.arg(38'000'000'000LL + i * 7919LL));
        return list;
    }();
    return tokens;
}

// The reference: the library fed ready UTF-8 strings, no temporary file, no rename.
void WriteWithLibraryAlone(const QString& path)
{
    static const std::vector<std::string> cells = [] {
        std::vector<std::string> utf8;
        utf8.reserve(kNumbers);
        for (const QString& token : Tokens())
            utf8.push_back(token.toStdString());
        return utf8;
    }();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook* workbook = workbook_new_opt(name.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_format* format = workbook_add_format(workbook);
    format_set_font_size(format, 10);
    format_set_font_name(format, "宋体");
    format_set_border(format, LXW_BORDER_THIN);
    worksheet_write_string(sheet, 0, 0, "手机号码", format);
    for (int i = 0; i < kNumbers; ++i)
        worksheet_write_string(sheet, lxw_row_t(i + 1), 0, cells[size_t(i)].c_str(), format);
    if (workbook_close(workbook) != LXW_NO_ERROR)
        throw std::runtime_error("workbook_close failed");
}

void WriteWithOurWriter(const QString& path)
{
    SpreadsheetWriter writer(path);
    writer.write(SpreadsheetColumnSets::Numbers(), TokenRows(Tokens()));
}

void BM_ExportNumbers_OurWriter(benchmark::State& state)
{
    const QTemporaryDir dir = BenchFolder();
    const QString path = dir.filePath(u"numbers.xlsx"_s);
    for (auto _ : state)
        WriteWithOurWriter(path);
    state.SetItemsProcessed(state.iterations() * kNumbers);
}

void BM_ExportNumbers_LibraryAlone(benchmark::State& state)
{
    const QTemporaryDir dir = BenchFolder();
    const QString path = dir.filePath(u"numbers.xlsx"_s);
    for (auto _ : state)
        WriteWithLibraryAlone(path);
    state.SetItemsProcessed(state.iterations() * kNumbers);
}

// Both in turn within each iteration, so a busy shared machine weighs on both alike; the
// counter "ratio" is our time over the library's (target: at most 1.3).
void BM_ExportNumbers_Ratio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const QTemporaryDir dir = BenchFolder();
    const QString ours = dir.filePath(u"ours.xlsx"_s);
    const QString alone = dir.filePath(u"alone.xlsx"_s);
    double oursSeconds = 0, aloneSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        WriteWithLibraryAlone(alone);
        const auto t1 = Clock::now();
        WriteWithOurWriter(ours);
        const auto t2 = Clock::now();
        aloneSeconds += std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1000 * oursSeconds / n;
    state.counters["library_ms"] = 1000 * aloneSeconds / n;
    state.counters["ratio"] = oursSeconds / aloneSeconds;
}

} // namespace

BENCHMARK(BM_ExportNumbers_OurWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNumbers_LibraryAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNumbers_Ratio)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
