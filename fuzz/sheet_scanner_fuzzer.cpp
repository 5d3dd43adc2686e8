// The two readers of an .xlsx sheet part (sheet_scanners.h) over the same raw XML, which the
// workbook target cannot give them: a changed sheet fails the zip's checksum first. The same
// bytes go to the two readers of a shared strings part.
// Properties: the reading the program does (byte scanner, then the XML reader) ends in cells
// or a WorkbookError; whenever the byte scanner takes input that is well-formed XML, the XML
// reader takes it too and finds the same cells (the same strings); a well-formed sheet handed
// over in small pieces gives the cells (or the error) it gives whole.

#include "addressbook/sheet_scanners.h"
#include "fuzz_check.h"

#include <QXmlStreamReader>

using namespace workbook;

namespace {

bool WellFormed(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

// The program's reading, finished for comparing; false when it throws.
bool ReadCells(const QByteArray& bytes, const SharedStrings& shared, const QList<bool>& dateStyles,
               qsizetype pieceBytes, CellTable& table)
{
    try {
        table = ReadSheetCells(bytes, shared, dateStyles, false, pieceBytes);
    } catch (const WorkbookError&) {
        return false;
    }
    table.finish();
    return true;
}

void CheckSheet(const QByteArray& bytes, qsizetype pieceBytes)
{
    // Two shared strings, the second with blanks around it; style 1 shows dates.
    SharedStrings shared;
    shared.append(u"甲");
    shared.append(u" 乙 ");
    const QList<bool> dateStyles{false, true};
    CellTable whole;
    const bool wholeTaken = ReadCells(bytes, shared, dateStyles, bytes.size() + 1, whole);
    const bool wellFormed = WellFormed(bytes);
    if (wellFormed) {
        CellTable inPieces;
        FUZZ_CHECK(ReadCells(bytes, shared, dateStyles, pieceBytes, inPieces) == wholeTaken);
        FUZZ_CHECK(!wholeTaken || inPieces == whole);
    }

    CellTable fast;
    SheetContext fastSheet{shared, dateStyles, false, fast};
    try {
        if (!ScanSheetFast(bytes, fastSheet))
            return;
    } catch (const WorkbookError&) {
        return;
    }
    if (!wellFormed)
        return;
    CellTable slow;
    SheetContext slowSheet{shared, dateStyles, false, slow};
    bool slowTook = true;
    try {
        ScanSheetXml(bytes, slowSheet);
    } catch (const WorkbookError&) {
        slowTook = false;
    }
    FUZZ_CHECK(slowTook);
    fast.finish();
    slow.finish();
    FUZZ_CHECK(fast == slow);
    FUZZ_CHECK(fast.lastRow() == slow.lastRow());
}

void CheckSharedStrings(const QByteArray& bytes)
{
    try {
        ReadSharedStringItems(bytes);
    } catch (const WorkbookError&) {
    }
    SharedStrings fast;
    try {
        if (!ScanSharedStringsFast(bytes, fast))
            return;
    } catch (const WorkbookError&) {
        return;
    }
    if (!WellFormed(bytes))
        return;
    SharedStrings slow;
    bool slowTook = true;
    try {
        slow = ScanSharedStringsXml(bytes);
    } catch (const WorkbookError&) {
        slowTook = false;
    }
    FUZZ_CHECK(slowTook);
    FUZZ_CHECK(fast == slow);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    // Pieces of 1 to 16 bytes end inside tags, characters and numbers.
    CheckSheet(bytes, size == 0 ? 1 : 1 + data[0] % 16);
    CheckSharedStrings(bytes);
    return 0;
}
