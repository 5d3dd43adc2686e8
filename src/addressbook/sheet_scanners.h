#pragma once

// sheet_scanners.h: the XML of an .xlsx sheet and of its shared strings, read into cells. Two
// scanners read a sheet: a byte scanner for the plain form spreadsheet programs write, and
// Qt's XML reader for any other well-formed sheet. ReadSheetCells uses the first and falls
// back to the second; the fuzz target sheet_scanner_fuzzer holds them to the same cells.

#include "addressbook/workbook_reader_p.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <vector>

class QXmlStreamReader;

namespace workbook {

enum class CellType { Number, Shared, Text, Boolean, IsoDate };

// The items of a shared strings part in one buffer: a workbook of a million short texts costs
// their characters and an offset each, not a string object each.
class SharedStrings
{
public:
    void append(QStringView text)
    {
        m_text.append(text);
        m_ends.push_back(quint32(m_text.size()));
    }
    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    QStringView at(qsizetype i) const
    {
        const quint32 begin = i == 0 ? 0 : m_ends[std::size_t(i) - 1];
        return QStringView(m_text).sliced(begin, m_ends[std::size_t(i)] - begin);
    }
    bool operator==(const SharedStrings& other) const { return m_text == other.m_text && m_ends == other.m_ends; }

private:
    QString m_text;
    std::vector<quint32> m_ends; // where each item ends in m_text
};

// What both sheet scanners share: the strings, styles and the table cells go into.
struct SheetContext
{
    const SharedStrings& shared;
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

// The bytes of a sheet part, handed out a piece at a time from its start, so that a large
// sheet is never whole in memory.
class SheetSource
{
public:
    virtual ~SheetSource() = default;
    // The part's size as its container declares it, for reserving room.
    virtual qint64 sizeHint() const = 0;
    // Goes back to the first byte: the XML reader reads the sheet again when the byte scanner
    // gave up part way.
    virtual void restart() = 0;
    // The next piece, valid until the next call; empty at the end. Throws WorkbookError (a
    // damaged part is found at its end, a part over its bound as soon as it passes it).
    QByteArrayView next();
    // Whether next() threw: the part itself is bad, and reading it again would not help.
    bool failed() const { return m_failed; }

protected:
    virtual QByteArrayView readPiece() = 0;

private:
    bool m_failed = false;
};

// How much of a sheet is inflated and scanned at a time.
constexpr qsizetype kSheetPieceBytes = 1024 * 1024;

// The cells of a sheet part: the byte scanner where it takes the sheet, else Qt's XML reader.
// Throws WorkbookError.
CellTable ReadSheetCells(SheetSource& source, const SharedStrings& shared, const QList<bool>& dateStyles,
                         bool date1904);
// The same over bytes at hand, handed over `pieceBytes` at a time (tests and the fuzz target
// choose where the pieces end).
CellTable ReadSheetCells(QByteArrayView sheetXml, const SharedStrings& shared, const QList<bool>& dateStyles,
                         bool date1904, qsizetype pieceBytes = kSheetPieceBytes);
// The items of a shared strings part, read the same two ways. Throws WorkbookError.
SharedStrings ReadSharedStringItems(const QByteArray& xml);

// Each scanner alone. The byte scanner returns false for a sheet it does not take (and may
// have added cells by then); both throw WorkbookError for a sheet that is corrupt.
bool ScanSheetFast(SheetSource& source, SheetContext& sheet);
void ScanSheetXml(SheetSource& source, SheetContext& sheet);
bool ScanSheetFast(QByteArrayView sheetXml, SheetContext& sheet, qsizetype pieceBytes = kSheetPieceBytes);
void ScanSheetXml(QByteArrayView sheetXml, SheetContext& sheet, qsizetype pieceBytes = kSheetPieceBytes);
bool ScanSharedStringsFast(const QByteArray& xml, SharedStrings& strings);
SharedStrings ScanSharedStringsXml(const QByteArray& xml);

// The text of an <si> or <is> element: its <t> runs, phonetic runs (<rPh>) left out.
QString ReadRichText(QXmlStreamReader& xml);
void FailOnXmlError(const QXmlStreamReader& xml);

} // namespace workbook
