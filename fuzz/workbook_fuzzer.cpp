// The workbook readers: .xls through FreeXL, .xlsx through the zip and XML readers. The
// input is the file; the reader tells the two apart by their content.
// Properties: a workbook opens or fails with WorkbookError; every cell text is trimmed and
// within the cell bound; the last row is within the row bound.

#include "addressbook/workbook_reader.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/quillo-workbook-fuzz-%1").arg(qint64(getpid()));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::unique_ptr<WorkbookReader> reader;
    try {
        reader = WorkbookReader::Open(path);
    } catch (const WorkbookError&) {
        return 0;
    }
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
