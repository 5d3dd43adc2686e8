// The contact import on a full .xls sheet: 65,536 rows x 4 columns (heading and 65,535
// contacts), and the same as .xlsx. End to end (open the database, read, store in one
// transaction), the reader alone, and FreeXL alone reading every cell as the reference.
// The workbooks are written at start by make_big_workbooks.py (xlwt, openpyxl).
#include "addressbook/contact_import.h"
#include "addressbook/workbook_reader.h"
#include "store/database.h"
#include "store/schema.h"

#include <benchmark/benchmark.h>

#include <freexl.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"qordu271846"_s;

struct Files
{
    // On the disk, not in a memory file system.
    QTemporaryDir dir{QFileInfo(u"."_s).absoluteFilePath() + u"/bench-XXXXXX"_s};
    QString xls = dir.filePath(u"big.xls"_s);
    QString xlsx = dir.filePath(u"big.xlsx"_s);
    QString db = dir.filePath(u"db.db"_s);
};
Files* g_files = nullptr;

// Each iteration times opening the database, reading the workbook and storing its rows, all of
// which happen in the resumed section; the database file is rebuilt beforehand while the timer is
// paused.
void ImportEndToEnd(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        state.PauseTiming();
        // The database and its -wal and -shm side files are deleted before a fresh file is
        // created, so no rows or journal from the previous iteration carry over into the next
        // import.
        QFile::remove(g_files->db);
        QFile::remove(g_files->db + u"-wal"_s);
        QFile::remove(g_files->db + u"-shm"_s);
        CreateDatabaseFile(g_files->db, kPassword);
        state.ResumeTiming();
        Database db(g_files->db, kPassword);
        const ImportOutcome outcome = ImportContacts(db, path, u"demo"_s, 0);
        // The sheet has 65,536 rows with one heading, so a complete import stores 65,535 contacts;
        // any other count marks the run as failed instead of reporting a misleading time.
        if (outcome.stored != 65535)
            state.SkipWithError("not every row stored");
    }
}

void BM_ImportXls(benchmark::State& state)
{
    ImportEndToEnd(state, g_files->xls);
}
BENCHMARK(BM_ImportXls)->Unit(benchmark::kMillisecond);

void BM_ImportXlsx(benchmark::State& state)
{
    ImportEndToEnd(state, g_files->xlsx);
}
BENCHMARK(BM_ImportXlsx)->Unit(benchmark::kMillisecond);

void BM_ReadRows(benchmark::State& state)
{
    // Arg 0 reads the .xls workbook and Arg 1 the .xlsx one, both built from the same rows.
    const QString path = state.range(0) == 0 ? g_files->xls : g_files->xlsx;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadContactRows(path).size());
}
BENCHMARK(BM_ReadRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FreeXlAlone(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(g_files->xls);
    for (auto _ : state) {
        const void* handle = nullptr;
        freexl_open(path.constData(), &handle);
        freexl_select_active_worksheet(handle, 0);
        unsigned int rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(handle, &rows, &columns);
        FreeXL_CellValue value;
        long cells = 0;
        // Only cells read with FREEXL_OK and not of type null are counted, so the count matches
        // cells that hold a value; passing it to DoNotOptimize keeps the loop from being dropped.
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < columns; ++c)
                if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK && value.type != FREEXL_CELL_NULL)
                    ++cells;
        freexl_close(handle);
        benchmark::DoNotOptimize(cells);
    }
}
BENCHMARK(BM_FreeXlAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Files files;
    g_files = &files;
    // The script writes both workbooks into the temporary folder; a nonzero exit code or a missing
    // file ends the program before any benchmark runs.
    const int made = QProcess::execute(u"/usr/bin/python3"_s, {QStringLiteral(MAKE_WORKBOOKS), files.dir.path()});
    if (made != 0 || !QFileInfo::exists(files.xls) || !QFileInfo::exists(files.xlsx)) {
        fprintf(stderr, "bench_import: the workbooks could not be written (python3-xlwt, python3-openpyxl)\n");
        return 1;
    }
    // Benchmarks run only after g_files points at files, which lives on main's stack until after
    // Shutdown, so the folder and workbooks stay present for every run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
