/*
 * Tests WorkbookReader::Open, which turns a .xls or .xlsx path into a book answering cellText(row,
 * column) and lastRow() with 1-based indexes, or throws a WorkbookError whose message the tests
 * match by substring. An .xlsx sheet can be scanned either by the byte scanner ScanSheetFast or by
 * Qt's XML reader through ScanSheetXml. ReadSheetCells feeds the sheet in pieces of a given size,
 * and the tests require the same CellTable whatever the piece size. The .xls path reads records
 * from a child process; SetXlsReaderProgramForTesting swaps that program for a shell script and a
 * scope guard restores it. CellTable takes cells through add(), must get finish() before it is
 * read, and can drop leading rows with releaseRowsBefore().
 */
#include "addressbook/sheet_scanners.h"
#include "addressbook/workbook_reader.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QString Fixture(const char* name)
{
    return QStringLiteral(FIXTURES "/") + QString::fromUtf8(name);
}

// Thirteen shared strings, so that an index can have two digits.
const workbook::SharedStrings& SharedItems()
{
    static const workbook::SharedStrings items = [] {
        workbook::SharedStrings strings;
        for (int i = 0; i < 12; ++i)
            strings.append(u"项%1"_s.arg(i));
        strings.append(u"第十三"_s);
        return strings;
    }();
    return items;
}

// Empty, so no style index marks a number cell as a date.
const QList<bool> kNoDateStyles;

// A sheet's cells as the import reads them, the sheet handed over `pieceBytes` at a time.
workbook::CellTable ReadInPieces(const QByteArray& xml, qsizetype pieceBytes)
{
    // Every read is followed by finish(), because the table is compared and read only after it.
    workbook::CellTable table = workbook::ReadSheetCells(xml, SharedItems(), kNoDateStyles, false, pieceBytes);
    table.finish();
    return table;
}

// The same cells read by Qt's XML reader alone, the sheet whole.
workbook::CellTable ReadByXmlReader(const QByteArray& xml)
{
    workbook::CellTable table;
    workbook::SheetContext sheet{SharedItems(), kNoDateStyles, false, table};
    // A piece size one byte larger than the sheet hands the XML reader the whole sheet at once;
    // the result serves as the reference.
    workbook::ScanSheetXml(xml, sheet, xml.size() + 1);
    table.finish();
    return table;
}
} // namespace

class tst_WorkbookReader : public QObject
{
    Q_OBJECT
private slots:
    void cells_data();
    void cells();
    void lastRow_data();
    void lastRow();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void xlsReaderProcess_data();
    void xlsReaderProcess();
    void xlsReaderMissing();
    void plainNumbers_data();
    void plainNumbers();
    void sheetInPieces_data();
    void sheetInPieces();
    void byteScannerGivesUpLate();
    void releasedRows_data();
    void releasedRows();
};

// The same cell expectations run against both the .xls and the .xlsx version of the contacts
// sheet. They cover trimming, numbers shown as plain digits, and empty cells both inside and
// outside the used range.
void tst_WorkbookReader::cells_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");

    for (const char* file : {"contacts.xls", "contacts.xlsx"}) {
        auto row = [file](const char* what, int r, int c, const QString& expected) {
            QTest::addRow("%s %s", file, what) << Fixture(file) << r << c << expected;
        };
        row("heading", 1, 1, u"号码"_s);
        row("11-digit number cell", 2, 1, u"13800138000"_s);
        row("Chinese text", 2, 2, u"张三"_s);
        row("number as text", 3, 1, u"13900139000"_s);
        row("float number cell", 4, 1, u"15012345678"_s);
        row("trailing spaces removed", 4, 4, u"备注 with spaces"_s);
        row("surrounding spaces removed", 5, 1, u"18600001111"_s);
        row("empty cell", 5, 2, QString());
        row("short number", 6, 1, u"123456789"_s);
        row("blank row", 9, 1, QString());
        row("after the blank row", 10, 1, u"13700137000"_s);
        // A cell far outside the sheet reads as an empty string rather than throwing.
        row("outside the sheet", 500, 30, QString());
    }
    QTest::newRow("xls date") << Fixture("dates.xls") << 2 << 1 << u"2024-03-05"_s;
    QTest::newRow("xlsx date") << Fixture("dates.xlsx") << 2 << 1 << u"2024-03-05"_s;
    QTest::newRow("xlsx date and time") << Fixture("dates.xlsx") << 3 << 1 << u"2024-03-05 14:30:00"_s;
    QTest::newRow("xlsx boolean") << Fixture("dates.xlsx") << 4 << 1 << u"TRUE"_s;
    // Shows that numbers are cut to 15 significant digits, so binary noise such as
    // 0.30000000000000004 reads as 0.3.
    QTest::newRow("xlsx 15 significant digits") << Fixture("dates.xlsx") << 5 << 1 << u"0.3"_s;
    QTest::newRow("xlsx large number") << Fixture("dates.xlsx") << 6 << 1 << u"100000000000000000000"_s;
    QTest::newRow("first sheet by its relationship") << Fixture("inline.xlsx") << 1 << 1 << u"号码"_s;
    QTest::newRow("inline rich text runs") << Fixture("inline.xlsx") << 2 << 1 << u"13800138000"_s;
    QTest::newRow("inline text without phonetic run") << Fixture("inline.xlsx") << 2 << 2 << u"赵六"_s;
    QTest::newRow("exponent in the file") << Fixture("inline.xlsx") << 3 << 1 << u"13900139000.1"_s;
    QTest::newRow("formula result") << Fixture("inline.xlsx") << 3 << 2 << u"公式"_s;
    // The byte scanner's form and the same cells with a namespace prefix (read by the XML reader).
    for (const char* file : {"plain.xlsx", "prefixed.xlsx"}) {
        auto row = [file](const char* what, int r, int c, const QString& expected) {
            QTest::addRow("%s %s", file, what) << Fixture(file) << r << c << expected;
        };
        row("character references", 1, 1, u"号码"_s);
        row("self-closing cell", 1, 2, QString());
        row("number", 2, 1, u"13800138000"_s);
        row("rich runs and entities", 2, 2, u"A&B <张三>"_s);
        row("formula's cached text", 2, 3, u"xy"_s);
        row("row without reference: boolean", 3, 1, u"TRUE"_s);
        row("cell without reference: exponent", 3, 2, u"0.0015"_s);
    }
    // Shared strings scanned as bytes, and with a phonetic run by the XML reader.
    for (const char* file : {"shared.xlsx", "shared-phonetic.xlsx"}) {
        auto row = [file](const char* what, int r, int c, const QString& expected) {
            QTest::addRow("%s %s", file, what) << Fixture(file) << r << c << expected;
        };
        row("plain item", 1, 1, u"号码"_s);
        row("rich runs", 2, 2, u"张三"_s);
        row("empty item", 2, 3, QString());
        row("entities", 2, 4, u"A&B一"_s);
    }
    // 32767 characters is the longest cell accepted; refusesBadFiles shows that 32768 is refused.
    QTest::newRow("32767-character cell") << Fixture("longcell.xlsx") << 4 << 2 << QString(32767, u'丙');
}

void tst_WorkbookReader::cells()
{
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    const auto book = WorkbookReader::Open(file);
    QCOMPARE(book->cellText(row, column), expected);
}

// In the offset files the used range starts at row 3, so row 1 is empty and lastRow is 9, not 7.
void tst_WorkbookReader::lastRow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<QString>("firstCell"); // column 1 of the first used row

    QTest::newRow("xls") << Fixture("contacts.xls") << 10 << u"号码"_s;
    QTest::newRow("xlsx") << Fixture("contacts.xlsx") << 10 << u"号码"_s;
    // The used range begins at row 3: its last row, not its row count, ends the sheet.
    QTest::newRow("xls starting at row 3") << Fixture("offset.xls") << 9 << QString();
    QTest::newRow("xlsx starting at row 3") << Fixture("offset.xlsx") << 9 << QString();
    QTest::newRow("xlsx up to the format's last row") << Fixture("last-row.xlsx") << 1048576 << u"号码"_s;
}

void tst_WorkbookReader::lastRow()
{
    QFETCH(QString, file);
    QFETCH(int, lastRow);
    QFETCH(QString, firstCell);
    const auto book = WorkbookReader::Open(file);
    QCOMPARE(book->lastRow(), lastRow);
    QCOMPARE(book->cellText(1, 1), firstCell);
    // The last row reported must hold a value in column 1, so lastRow does not count past the
    // data.
    QCOMPARE(book->cellText(lastRow, 1).isEmpty(), false);
}

void tst_WorkbookReader::refusesBadFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("textPart");

    QTest::newRow("zip bomb") << Fixture("bomb.xlsx") << u"太大"_s;
    QTest::newRow("xls declaring 65536 x 256 cells") << Fixture("huge-dimensions.xls") << u"太大"_s;
    QTest::newRow("encrypted xlsx") << Fixture("encrypted.xlsx") << u"密码"_s;
    QTest::newRow("one long shared string in 4097 cells") << Fixture("repeated-shared.xlsx") << u"工作表太大"_s;
    QTest::newRow("cell of 32768 characters") << Fixture("too-long-cell.xlsx") << u"单元格内容太大"_s;
    QTest::newRow("row 1048577") << Fixture("row-beyond.xlsx") << u"不是 Excel 工作簿"_s;
    // Found by fuzzing: a file on which FreeXL itself crashes; only its reader process ends.
    QTest::newRow("xls that crashes FreeXL") << Fixture("freexl-crash.xls") << u"不是 Excel 工作簿"_s;
    QTest::newRow("text file") << Fixture("not-a-workbook.xls") << u"不是 Excel 工作簿"_s;
    QTest::newRow("cut-off xlsx") << Fixture("truncated.xlsx") << u"不是 Excel 工作簿"_s;
    QTest::newRow("empty sheet part") << Fixture("empty-sheet.xlsx") << u"不是 Excel 工作簿"_s;
    // Their XML reads to the end; only the checksum after the last piece tells.
    QTest::newRow("sheet failing its checksum") << Fixture("bad-crc.xlsx") << u"不是 Excel 工作簿"_s;
    QTest::newRow("prefixed sheet failing its checksum") << Fixture("bad-crc-prefixed.xlsx") << u"不是 Excel 工作簿"_s;
    QTest::newRow("missing file") << Fixture("no-such-file.xls") << u"无法打开文件"_s;
    QTest::newRow("a folder") << QStringLiteral(FIXTURES) << u"无法打开文件"_s;
}

// Each file must make Open throw a WorkbookError whose message holds the expected part; an Open
// that returns fails the row.
void tst_WorkbookReader::refusesBadFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, textPart);
    try {
        WorkbookReader::Open(file);
        QFAIL("opened");
    } catch (const WorkbookError& error) {
        QVERIFY2(error.message().contains(textPart), qPrintable(error.message()));
    }
}

// The .xls reader runs in a child process; whatever that child writes or however it ends,
// the program gets cells it can trust or a WorkbookError.
void tst_WorkbookReader::xlsReaderProcess_data()
{
    // Fake reader output is a series of records. 'R' is followed by a 4-byte row number; 'C' by a
    // column byte, a 4-byte length and that many UTF-8 bytes. 'E' is followed by a status byte: 0
    // ends the stream normally, 2 reports encryption, and 3 reports that the data is too large.
    // Rows and columns are 0-based, so row 0 column 0 is the cell that cellText(1, 1) returns.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("ending"); // the shell command the fake reader ends with
    QTest::addColumn<QString>("result");    // the text of cell A1, or a part of the error

    // Copies the integer's bytes as they lie in memory, so the fake stream uses the host byte
    // order.
    const auto row = [](quint32 number) { return "R"_ba.append(reinterpret_cast<const char*>(&number), 4); };
    const auto cellText = [](quint8 column, const QByteArray& utf8) {
        const quint32 length = quint32(utf8.size());
        return "C"_ba.append(char(column)).append(reinterpret_cast<const char*>(&length), 4).append(utf8);
    };
    const auto text = [&](quint32 number, quint8 column, const QByteArray& utf8) {
        return row(number) + cellText(column, utf8);
    };
    // The spaces around the text are trimmed on reading, so a good stream yields exactly "号码".
    const QByteArray cell = text(0, 0, " 号码 "_ba);
    const QString corrupt = u"不是 Excel 工作簿"_s;
    QTest::newRow("cells and the end") << cell + "E\0"_ba
                                       << "exit 0"_ba << u"号码"_s;
    // A valid stream still counts as corrupt when the child then crashes or exits with status 1.
    QTest::newRow("crashed after its cells") << cell + "E\0"_ba
                                             << "kill -SEGV $$"_ba << corrupt;
    QTest::newRow("failed") << cell + "E\0"_ba
                            << "exit 1"_ba << corrupt;
    QTest::newRow("no end record") << cell << "exit 0"_ba << corrupt;
    // The record is 5 bytes of 'R' and row, then 'C', the column byte and the 4-byte length.
    // Keeping 9 bytes (5+1+1+2) cuts the stream inside that length field.
    QTest::newRow("cut inside a record") << cell.left(9) << "exit 0"_ba << corrupt;
    QTest::newRow("unknown record") << "X"_ba + cell + "E\0"_ba
                                    << "exit 0"_ba << corrupt;
    QTest::newRow("column past the kept ones") << text(0, 64, "a"_ba) + "E\0"_ba
                                               << "exit 0"_ba << corrupt;
    // Row 65536 is 0-based, so this is one row past the 65536 rows that .xls holds.
    QTest::newRow("row past the format") << text(65536, 0, "a"_ba) + "E\0"_ba
                                         << "exit 0"_ba << corrupt;
    QTest::newRow("text longer than a cell") << text(0, 0, QByteArray(98302, 'a')) + "E\0"_ba
                                             << "exit 0"_ba << corrupt;
    // 32768 one-byte characters give 32768 characters, one more than the longest cell accepted.
    QTest::newRow("text longer than a cell once read") << text(0, 0, QByteArray(32768, 'a')) + "E\0"_ba
                                                       << "exit 0"_ba << corrupt;
    QTest::newRow("cell before any row") << cellText(0, "a"_ba) + "E\0"_ba
                                         << "exit 0"_ba << corrupt;
    QTest::newRow("NUL in a text") << text(0, 0, "a\0b"_ba) + "E\0"_ba
                                   << "exit 0"_ba << corrupt;
    QTest::newRow("bytes after the end") << cell + "E\0E\0"_ba
                                         << "exit 0"_ba << corrupt;
    QTest::newRow("encrypted") << "E\2"_ba
                               << "exit 0"_ba << u"密码"_s;
    QTest::newRow("out of memory") << "E\3"_ba
                                   << "exit 0"_ba << u"太大"_s;
}

// Writes the stream and a script that prints it with cat and then runs the given ending. Open on
// contacts.xls then reads through that script. A successful Open must give the expected A1 text; a
// thrown error must contain it.
void tst_WorkbookReader::xlsReaderProcess()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, ending);
    QFETCH(QString, result);
    QTemporaryDir dir;
    QFile out(dir.filePath(u"stream"_s));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(stream) == stream.size());
    out.close();
    const QString reader = dir.filePath(u"reader"_s);
    QFile script(reader);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // dirname "$0" locates the stream file beside the script, wherever the temporary directory is.
    script.write("#!/bin/sh\ncat \"$(dirname \"$0\")/stream\"\n" + ending + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    SetXlsReaderProgramForTesting(reader);
    // The guard restores the default reader program even when a QCOMPARE returns early.
    const auto restore = qScopeGuard([] { SetXlsReaderProgramForTesting({}); });
    try {
        QCOMPARE(WorkbookReader::Open(Fixture("contacts.xls"))->cellText(1, 1), result);
    } catch (const WorkbookError& error) {
        QVERIFY2(error.message().contains(result), qPrintable(error.message()));
    }
}

// A reader program that cannot be started gives one exact message, not the corrupt-file text.
void tst_WorkbookReader::xlsReaderMissing()
{
    SetXlsReaderProgramForTesting(u"/nonexistent/quillo-xls-reader"_s);
    const auto restore = qScopeGuard([] { SetXlsReaderProgramForTesting({}); });
    try {
        WorkbookReader::Open(Fixture("contacts.xls"));
        QFAIL("opened");
    } catch (const WorkbookError& error) {
        QCOMPARE(error.message(), u"无法读取 .xls 工作簿：缺少读取组件 quillo-xls-reader，请重新安装程序。"_s);
    }
}

// PlainNumberText writes a double without an exponent, rounded to 15 significant digits. For
// example, 123456789012345678 becomes 123456789012346000, and 1e-7 becomes 0.0000001.
void tst_WorkbookReader::plainNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("mobile") << 13800138000.0 << u"13800138000"_s;
    QTest::newRow("fixed line with area code") << 75512345678.0 << u"75512345678"_s;
    QTest::newRow("zero") << 0.0 << u"0"_s;
    QTest::newRow("negative fraction") << -2.5 << u"-2.5"_s;
    QTest::newRow("rounded to 15 digits") << 123456789012345678.0 << u"123456789012346000"_s;
    QTest::newRow("binary fraction noise") << 0.1 + 0.2 << u"0.3"_s;
    QTest::newRow("small") << 1e-7 << u"0.0000001"_s;
    QTest::newRow("1e15") << 1e15 << u"1000000000000000"_s;
}

void tst_WorkbookReader::plainNumbers()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(PlainNumberText(value), expected);
}

// The sheet is scanned as it is inflated; wherever its pieces end (inside a tag, a UTF-8
// character, a shared string's index, between "<" and "/row>", just after a row) the cells
// are those of the sheet read whole.
void tst_WorkbookReader::sheetInPieces_data()
{
    // The second column states whether ScanSheetFast accepts the sheet; namespace-prefixed
    // elements are left to the XML reader.
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("byteScannerTakesIt");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
                            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // Packs the awkward cases into one sheet. It has shared-string indexes 12 and 3, an entity, an
    // empty self-closed row, and a formula with a cached value. It also has a row and cells
    // without r attributes, rich runs with preserved spaces, a boolean, and content after
    // sheetData.
    QTest::newRow("rows of every form")
        << head + "<dimension ref=\"A1:C6\"/><sheetData>\n"
                  "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>12</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>"
                  "张三&amp;李四</t></is></c><c r=\"C1\"><v>13800138000</v></c></row>\n"
                  "<row r=\"2\"/><row r=\"3\"><c r=\"A3\" t=\"s\"><v>3</v></c><c r=\"B3\"><f>A1</f><v>1.5</v></c></row>"
                  "<row><c t=\"inlineStr\"><is><r><rPr><b/></rPr><t xml:space=\"preserve\"> 王五 </t></r></is></c>"
                  "<c><v>7</v></c><c r=\"D4\" t=\"b\"><v>1</v></c></row>"
                  "<row r=\"6\"/></sheetData><rowBreaks count=\"0\"/></worksheet>"
        << true;
    QTest::newRow("one row, no line breaks")
        << head + "<sheetData><row r=\"9\"><c r=\"B9\" t=\"s\"><v>10</v></c></row></sheetData></worksheet>" << true;
    QTest::newRow("no rows") << head + "<sheetData/></worksheet>" << true;
    QTest::newRow("prefixed: the XML reader's") << QByteArray("<x:worksheet xmlns:x=\"urn:x\"><x:sheetData><x:row>"
                                                              "<x:c t=\"s\"><x:v>12</x:v></x:c></x:row></x:sheetData>"
                                                              "</x:worksheet>")
                                                << false;
}

// The reference is the XML reader's read of the whole sheet. For each piece size, both
// ReadInPieces and ScanSheetXml fed in pieces must match it. For ScanSheetFast, only whether it
// accepts the sheet is checked.
void tst_WorkbookReader::sheetInPieces()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, byteScannerTakesIt);
    const workbook::CellTable whole = ReadByXmlReader(xml);
    QCOMPARE(ReadInPieces(xml, xml.size()) == whole, true);
    for (const qsizetype pieceBytes : {1, 2, 3, 7, 64}) {
        QCOMPARE(ReadInPieces(xml, pieceBytes) == whole, true);
        {
            workbook::CellTable byXml;
            workbook::SheetContext sheet{SharedItems(), kNoDateStyles, false, byXml};
            workbook::ScanSheetXml(xml, sheet, pieceBytes);
            byXml.finish();
            QVERIFY2(byXml == whole, qPrintable(QString::number(pieceBytes)));
        }
        // This table is filled but never compared; only ScanSheetFast's return value matters here.
        workbook::CellTable table;
        workbook::SheetContext sheet{SharedItems(), kNoDateStyles, false, table};
        QCOMPARE(workbook::ScanSheetFast(xml, sheet, pieceBytes), byteScannerTakesIt);
    }
}

// The byte scanner gives up at a comment near the end, after it stored most rows: the XML
// reader reads the sheet again from its start, and each cell is there once.
void tst_WorkbookReader::byteScannerGivesUpLate()
{
    QByteArray xml = "<worksheet><sheetData>";
    for (int row = 1; row <= 300; ++row)
        xml += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%1</v></c><c r=\"B%1\" t=\"s\"><v>12</v></c></row>")
                   .arg(row)
                   .toUtf8();
    xml += "<row r=\"301\"><!-- late --><c r=\"A301\"><v>301</v></c></row></sheetData></worksheet>";

    workbook::CellTable refused;
    workbook::SheetContext sheet{SharedItems(), kNoDateStyles, false, refused};
    QVERIFY(!workbook::ScanSheetFast(xml, sheet, 64));
    refused.finish();
    QCOMPARE(refused.text(300, 1), u"300"_s); // cells the read below must not count twice

    // The last size, kSheetPieceBytes, is the piece size the reader itself uses.
    for (const qsizetype pieceBytes : {qsizetype(64), qsizetype(4096), workbook::kSheetPieceBytes}) {
        const workbook::CellTable table = ReadInPieces(xml, pieceBytes);
        QCOMPARE(table == ReadByXmlReader(xml), true);
        QCOMPARE(table.lastRow(), 301);
        QCOMPARE(table.text(301, 1), u"301"_s);
        QCOMPARE(table.text(300, 2), u"第十三"_s);
    }
}

// The import gives back the rows it has read; the rows after them read as before. Rows of two
// cells: 32,768 of them fill the table's first block.
void tst_WorkbookReader::releasedRows_data()
{
    QTest::addColumn<bool>("inRowOrder");
    QTest::addColumn<int>("releasedBefore");

    QTest::newRow("at a block's last row") << true << 32768;
    QTest::newRow("after a block") << true << 32769;
    QTest::newRow("inside the second block") << true << 40000;
    QTest::newRow("sheet not in row order: all kept") << false << 40000;
}

// Fills 70000 rows of two cells, optionally breaks row order, and then releases the rows before
// releasedBefore. Rows from releasedBefore onward must read as before; lastRow stays 70000 because
// releasing does not shrink it.
void tst_WorkbookReader::releasedRows()
{
    QFETCH(bool, inRowOrder);
    QFETCH(int, releasedBefore);
    workbook::CellTable table;
    for (int row = 1; row <= 70000; ++row) {
        table.add(row, 1, QString::number(row));
        table.add(row, 2, u"名%1"_s.arg(row));
    }
    // Adding a cell to row 5 after row 70000 puts the sheet out of row order; the release then
    // keeps every row.
    if (!inRowOrder)
        table.add(5, 3, u"后加"_s);
    table.finish();
    table.releaseRowsBefore(releasedBefore);
    for (const int row : {releasedBefore, releasedBefore + 1, 65536, 65537, 70000}) {
        QCOMPARE(table.text(row, 1), QString::number(row));
        QCOMPARE(table.text(row, 2), u"名%1"_s.arg(row));
    }
    // In row order the row just before the boundary reads empty; out of order it still reads its
    // number.
    QCOMPARE(table.text(releasedBefore - 1, 1), inRowOrder ? QString() : QString::number(releasedBefore - 1));
    QCOMPARE(table.text(5, 3), inRowOrder ? QString() : u"后加"_s);
    QCOMPARE(table.lastRow(), 70000);
}

// No widgets are needed here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_WorkbookReader)
#include "tst_workbook_reader.moc"
