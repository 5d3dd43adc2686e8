// The two readers of an .xlsx sheet part (sheet_scanners.h) over the same raw XML, which the
// workbook target cannot give them: a changed sheet fails the zip's checksum first. The same
// bytes go to the two readers of a shared strings part.
// Properties: the reading the program does (byte scanner, then the XML reader) ends in cells
// or a WorkbookError; whenever the byte scanner takes input that is well-formed XML, the XML
// reader takes it too and finds the same cells (the same strings).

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

void CheckSheet(const QByteArray& bytes)
{
    // Two shared strings, the second with blanks around it; style 1 shows dates.
    SharedStrings shared;
    shared.append(u"甲");
    shared.append(u" 乙 ");
    const QList<bool> dateStyles{false, true};
    try {
        ReadSheetCells(bytes, shared, dateStyles, false);
    } catch (const WorkbookError&) {
    }

    CellTable fast;
    SheetContext fastSheet{shared, dateStyles, false, fast};
    try {
        if (!ScanSheetFast(bytes, fastSheet))
            return;
    } catch (const WorkbookError&) {
        return;
    }
    if (!WellFormed(bytes))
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
    CheckSheet(bytes);
    CheckSharedStrings(bytes);
    return 0;
}
