#pragma once

// workbook_reader.h holds WorkbookReader, the one way the address book reads a spreadsheet
// workbook: .xls (the binary format) and .xlsx (the zipped XML format), told apart by content.

#include "common/error.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

// A workbook that cannot be read; message() is a Chinese text for the user.
class WorkbookError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};

// The first worksheet of a workbook, read whole when opened, then asked cell by cell.
// Bounds that keep a hostile file from taking the machine (each one answers with a
// WorkbookError, never with a partial sheet):
class WorkbookReader
{
public:
    // Files larger than this are refused before they are read.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    // .xlsx: the inflated size of the sheet part and of the shared strings part; a zip bomb
    // stops here, after at most this much was inflated into memory.
    static constexpr qint64 kMaxSheetPartBytes = 96LL * 1024 * 1024;
    static constexpr qint64 kMaxSharedStringsBytes = 64LL * 1024 * 1024;
    // The rows and columns a sheet may address (the limits of the .xlsx format); a cell
    // outside them is a corrupt file.
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;
    // Only these first columns are kept; the import reads four.
    static constexpr int kKeptColumns = 64;
    // .xls: the declared sheet size (rows x columns) is bounded in its reader process
    // (kXlsMaxCells of xls_cells.h: 65,536 x 128 cells).
    // The text of all kept cells together, in characters (256 MB): one long shared string
    // named by every cell of a small file would otherwise grow without bound.
    static constexpr qint64 kMaxSheetTextChars = 128LL * 1024 * 1024;
    // The longest text a cell can hold in either format.
    static constexpr int kMaxCellChars = 32767;

    virtual ~WorkbookReader();

    // Opens the workbook at `path` and reads its first worksheet. Throws WorkbookError.
    static std::unique_ptr<WorkbookReader> Open(const QString& path);

    // The text of a cell, 1-based: a text cell gives its text, a number its value in plain
    // decimal with up to 15 significant digits, a date "yyyy-MM-dd", a boolean "TRUE" or
    // "FALSE"; surrounding blanks removed; a cell outside the sheet gives the empty text.
    virtual QString cellText(int row, int column) const = 0;
    // The number of the last row holding a cell of the first worksheet (0: an empty sheet).
    virtual int lastRow() const = 0;
    // A reader going down the rows gives back the memory of those before `row`; asking them
    // afterwards gives empty texts.
    virtual void releaseRowsBefore(int row) { Q_UNUSED(row); }
};

// The cells a binary workbook reader process wrote (the records of xls_cells.h), checked as
// outside input. Throws WorkbookError.
std::unique_ptr<WorkbookReader> ReadXlsRecords(QByteArrayView records);

// Tests put another program in the place of quillo-xls-reader; an empty path restores it.
void SetXlsReaderProgramForTesting(const QString& program);

// A number as a cell shows it: plain decimal (never an exponent), at most 15 significant
// digits, no trailing zeros after the point.
QString PlainNumberText(double value);
