#pragma once

// sheet_scanners.h: the XML of an .xlsx sheet and of its shared strings, read into cells. Two
// scanners read a sheet: a byte scanner for the plain form spreadsheet programs write, and
// Qt's XML reader for any other well-formed sheet. ReadSheetCells uses the first and falls
// back to the second; the fuzz target sheet_scanner_fuzzer holds them to the same cells.

#include "addressbook/workbook_reader_p.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

class QXmlStreamReader;

namespace workbook {

enum class CellType { Number, Shared, Text, Boolean, IsoDate };

// What both sheet scanners share: the strings, styles and the table cells go into.
struct SheetContext
{
    const QStringList& shared;
    const QList<bool>& dateStyles;
    bool date1904 = false;
    CellTable& table;
    int row = 0;
    int column = 0;

    // <row r="...">; an empty reference is the row after the last.
    void startRow(QStringView r);
    // <c r="...">; an empty reference is the cell after the last.
    void startCell(QStringView ref);
    void addValue(CellType type, int style, QStringView value);
};

// The cells of a sheet part: the byte scanner where it takes the sheet, else Qt's XML reader.
// Throws WorkbookError.
CellTable ReadSheetCells(const QByteArray& sheetXml, const QStringList& shared, const QList<bool>& dateStyles,
                         bool date1904);
// The items of a shared strings part, read the same two ways. Throws WorkbookError.
QStringList ReadSharedStringItems(const QByteArray& xml);

// Each scanner alone. The byte scanner returns false for a sheet it does not take (and may
// have added cells by then); both throw WorkbookError for a sheet that is corrupt.
bool ScanSheetFast(const QByteArray& sheetXml, SheetContext& sheet);
void ScanSheetXml(const QByteArray& sheetXml, SheetContext& sheet);
bool ScanSharedStringsFast(const QByteArray& xml, QStringList& strings);
QStringList ScanSharedStringsXml(const QByteArray& xml);

// The text of an <si> or <is> element: its <t> runs, phonetic runs (<rPh>) left out.
QString ReadRichText(QXmlStreamReader& xml);
void FailOnXmlError(const QXmlStreamReader& xml);

} // namespace workbook
