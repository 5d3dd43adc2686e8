// The workbook readers. An input starting like a compound file is a binary workbook: it is
// read by the half that runs in the reader process (xls_cells.h, through FreeXL) and its
// records by the program's half, both in this process. A zip is an .xlsx, read through the
// zip and XML readers. Anything else is taken as the records of a reader process gone wrong.
// Properties: a workbook opens or fails with WorkbookError; every cell text is trimmed and
// within the cell bound; the last row is within the row bound.

#include "addressbook/workbook_reader.h"
#include "addressbook/xls_cells.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Faults inside FreeXL go on to the reader's records (see asan.supp), however the fuzzer is run.
extern "C" const char* __asan_default_options()
{
    return "suppressions=" QUILLO_FUZZ_DIR "/asan.supp";
}

namespace {
std::unique_ptr<WorkbookReader> Read(const QString& path, QByteArrayView data)
{
    if (data.startsWith("\xD0\xCF\x11\xE0")) {
        char* records = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&records, &size);
        if (!out)
            return nullptr;
        WriteXlsCells(QFile::encodeName(path).constData(), out);
        std::fclose(out);
        const QByteArray stream(records, qsizetype(size));
        std::free(records);
        return ReadXlsRecords(stream);
    }
    if (data.startsWith("PK"))
        return WorkbookReader::Open(path);
    return ReadXlsRecords(data);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/quillo-workbook-fuzz-%1").arg(qint64(getpid()));
    const QByteArrayView bytes(data, qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes.data(), bytes.size());
    }
    std::unique_ptr<WorkbookReader> reader;
    try {
        reader = Read(path, bytes);
    } catch (const WorkbookError&) {
        return 0;
    }
    if (!reader)
        return 0;
    const int lastRow = reader->lastRow();
    FUZZ_CHECK(lastRow >= 0 && lastRow <= WorkbookReader::kMaxRows);
    // Past the last row and the kept columns cells are empty, never an error.
    for (int row = 1; row <= std::min(lastRow, 2000) + 1; ++row) {
        for (int column = 1; column <= 5; ++column) {
            const QString text = reader->cellText(row, column);
            FUZZ_CHECK(text == Trim(text));
            FUZZ_CHECK(text.size() <= WorkbookReader::kMaxCellChars);
        }
    }
    FUZZ_CHECK(reader->cellText(lastRow + 1, 1).isEmpty());
    FUZZ_CHECK(reader->cellText(1, WorkbookReader::kKeptColumns + 1).isEmpty());
    return 0;
}
