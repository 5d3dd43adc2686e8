// The workbook writer: what a spreadsheet program finds in the written file, and that a
// failed write leaves nothing behind.
#include "store/database.h"
#include "store/spreadsheet_export.h"
#include "store/xlsx_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Registered with the meta-type system so these types can serve as data-table columns.
Q_DECLARE_METATYPE(SpreadsheetColumnSet)
Q_DECLARE_METATYPE(SpreadsheetValueKind)

namespace {

using Table = QList<QStringList>;

// The titles in the set's column order, used to build the expected header row.
QStringList Titles(const SpreadsheetColumnSet& columns)
{
    QStringList titles;
    for (const SpreadsheetColumn& column : columns)
        titles.append(column.title);
    return titles;
}

// Wraps a fixed list as a pull-style row source. Each call copies the next row into the out
// parameter and returns true. Once every row is given it returns false, which ends the write. The
// lambda is mutable because it carries its own cursor in the capture.
SpreadsheetRowSource Rows(const QList<QVariantList>& rows)
{
    return [rows, next = qsizetype(0)](QVariantList& row) mutable {
        if (next >= rows.size())
            return false;
        row = rows.at(next++);
        return true;
    };
}

// Each phone number is 139 followed by the index zero-padded to eight digits, so row 0 gives
// 13900000000. The time is in the stored text form the writer has to reformat.
QList<QVariantList> SentRows(int count)
{
    QList<QVariantList> rows;
    for (int i = 0; i < count; ++i)
        rows.append(QVariantList{u"139%1"_s.arg(i, 8, 10, QChar(u'0')), u"成功:提交"_s, u"2024-05-17 08:05:09"_s,
                                 u"短信 %1"_s.arg(i)});
    return rows;
}

QStringList FilesIn(const QString& folder)
{
    // Hidden entries and folders are listed too, so a temporary file or folder left by a write
    // would show in a comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
}

// Every cell of A1 to the range's end exists, as text, in 宋体 10 with thin lines on all four
// sides, and no cell lies outside it.
void VerifyFormattedRange(const XlsxReader::Sheet& sheet, const QString& range)
{
    // A read error fails at once, before the size checks below would report misleading numbers.
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    int lastRow = 0, lastColumn = 0;
    // mid(3) drops the "A1:" prefix, so for "A1:d38" the end reference d38 gives row 38 and column
    // 4.
    XlsxReader::ParseReference(range.mid(3), lastRow, lastColumn);
    QCOMPARE(sheet.maxRow, lastRow);
    QCOMPARE(sheet.maxColumn, lastColumn);
    // With the maxima equal to the range's end and the count equal to rows times columns, every
    // cell is present and none lies outside.
    QCOMPARE(sheet.cells.size(), lastRow * lastColumn);
    for (int row = 1; row <= lastRow; ++row) {
        for (int column = 1; column <= lastColumn; ++column) {
            const XlsxReader::Cell* cell = sheet.cell(row, column);
            QVERIFY2(cell, qPrintable(u"missing cell %1%2"_s.arg(XlsxReader::ColumnName(column)).arg(row)));
            QVERIFY(!cell->hasFormula);
            // A cell with a value must be an inline or shared string, never a number, so text such
            // as 0755 keeps its leading zero.
            QVERIFY(!cell->hasValue || cell->type == u"inlineStr" || cell->type == u"s");
            const XlsxReader::Style& style = sheet.styleOf(*cell);
            QCOMPARE(style.fontName, u"宋体"_s);
            QCOMPARE(style.fontSize, u"10"_s);
            // Four entries, one per side, all thin.
            QCOMPARE(style.borders, QStringList(4, u"thin"_s));
        }
    }
}

// Reads the sheet into a rectangular table, an absent cell as empty text, so rows compare however
// the file stored blanks.
Table Texts(const XlsxReader::Sheet& sheet)
{
    Table table;
    for (int row = 1; row <= sheet.maxRow; ++row) {
        QStringList line;
        for (int column = 1; column <= sheet.maxColumn; ++column) {
            const XlsxReader::Cell* cell = sheet.cell(row, column);
            line.append(cell ? cell->text : QString());
        }
        table.append(line);
    }
    return table;
}

} // namespace

class TestSpreadsheetExport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesTitlesRowsAndFormatOverTheRange_data();
    void writesTitlesRowsAndFormatOverTheRange();
    void oddValuesStayTheirOwnText_data();
    void oddValuesStayTheirOwnText();
    void cellText_data();
    void cellText();
    void listingColumnsAreTakenByName();
    void replacesAnExistingFileWhole();
    void failedWriteLeavesNothingBehind_data();
    void failedWriteLeavesNothingBehind();

private:
    // Made anew for each test and removed with its content in cleanup, so FilesIn sees only what
    // one test wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSpreadsheetExport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSpreadsheetExport::cleanup()
{
    m_dir.reset();
}

void TestSpreadsheetExport::writesTitlesRowsAndFormatOverTheRange_data()
{
    QTest::addColumn<SpreadsheetColumnSet>("columns");
    QTest::addColumn<QList<QVariantList>>("rows");
    QTest::addColumn<QString>("range");
    QTest::addColumn<Table>("expected"); // the first rows as read back

    // Each number is a one-column row.
    const auto number = [](const QString& text) { return QVariantList{text}; };
    // An empty last number still makes a row: a title row plus three rows end at a4.
    QTest::newRow("number list, empty last token")
        << SpreadsheetColumnSets::Numbers()
        << QList<QVariantList>{number(u"13800138000"_s), number(u"0755"_s), number(QString())} << u"A1:a4"_s
        << Table{{u"手机号码"_s}, {u"13800138000"_s}, {u"0755"_s}, {u""_s}};
    QTest::newRow("empty number list") << SpreadsheetColumnSets::Numbers() << QList<QVariantList>{} << u"A1:a1"_s
                                       << Table{{u"手机号码"_s}};
    // 37 rows plus the title row end at d38. The stored time 2024-05-17 08:05:09 is read back in
    // the zh_CN form 2024/5/17 08:05:09.
    QTest::newRow("37 sent records") << SpreadsheetColumnSets::SentRecords() << SentRows(37) << u"A1:d38"_s
                                     << Table{Titles(SpreadsheetColumnSets::SentRecords()),
                                              {u"13900000000"_s, u"成功:提交"_s, u"2024/5/17 08:05:09"_s, u"短信 0"_s}};
    QTest::newRow("empty replies listing") << SpreadsheetColumnSets::Replies() << QList<QVariantList>{} << u"A1:e1"_s
                                           << Table{Titles(SpreadsheetColumnSets::Replies())};
    // A short row is filled with empty cells and a null cell reads as empty, so both rows cover
    // all four columns of A1:d3.
    QTest::newRow("contacts with short and null rows")
        << SpreadsheetColumnSets::Contacts()
        << QList<QVariantList>{{u"13800138000"_s, u"张三"_s}, {QVariant(), u"李四"_s, QVariant(), u"备注"_s}}
        << u"A1:d3"_s
        << Table{Titles(SpreadsheetColumnSets::Contacts()),
                 {u"13800138000"_s, u"张三"_s, u""_s, u""_s},
                 {u""_s, u"李四"_s, u""_s, u"备注"_s}};
}

void TestSpreadsheetExport::writesTitlesRowsAndFormatOverTheRange()
{
    QFETCH(SpreadsheetColumnSet, columns);
    QFETCH(QList<QVariantList>, rows);
    QFETCH(QString, range);
    QFETCH(Table, expected);

    const QString path = m_dir->filePath(u"导出.xlsx"_s);
    SpreadsheetWriter writer(path, QLocale(QLocale::Chinese, QLocale::China));
    // write returns the number of data rows. SpreadsheetRange counts the title row too, so one
    // column and three rows give A1:a4.
    QCOMPARE(writer.write(columns, Rows(rows)), rows.size());
    QCOMPARE(SpreadsheetRange(columns.size(), rows.size()), range);

    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    VerifyFormattedRange(sheet, range);
    // A failed QVERIFY inside the helper only returns from the helper, so the test stops here
    // itself instead of reading cells that may be missing.
    if (QTest::currentTestFailed())
        return;
    // Only the leading rows are compared; for the 37 records the title row and the first record
    // are enough.
    QCOMPARE(Texts(sheet).mid(0, expected.size()), expected);
    // Only the workbook remains in the folder, no temporary file from the write.
    QCOMPARE(FilesIn(m_dir->path()), QStringList{u"导出.xlsx"_s});
}

void TestSpreadsheetExport::oddValuesStayTheirOwnText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // Forty thousand characters is longer than the cell limit, so the expected text is cut at
    // kSpreadsheetMaxCellLength.
    const QString longText = QString(40'000, u'长');
    const QString emoji = u"😀"_s;
    QTest::newRow("quotes") << u"\"引号\" 'single'"_s << u"\"引号\" 'single'"_s;
    QTest::newRow("markup") << u"<b>&amp; & <>"_s << u"<b>&amp; & <>"_s;
    QTest::newRow("emoji") << u"好😀👍🏽"_s << u"好😀👍🏽"_s;
    QTest::newRow("formula-like") << u"=SUM(A1:A2)"_s << u"=SUM(A1:A2)"_s;
    QTest::newRow("plus and minus") << u"+86 138-0013"_s << u"+86 138-0013"_s;
    QTest::newRow("number keeps zeros") << u"00123456789012345678"_s << u"00123456789012345678"_s;
    QTest::newRow("surrounding spaces") << u"  138 "_s << u"  138 "_s;
    QTest::newRow("lines") << u"第一行\n第二行\t制表"_s << u"第一行\n第二行\t制表"_s;
    // The workbook format escapes characters in text as _xHHHH_, so a literal look-alike must read
    // back as written, not decoded.
    QTest::newRow("escape look-alike") << u"a_x0041_b_x00_"_s << u"a_x0041_b_x00_"_s;
    QTest::newRow("control character") << u"a\u0001b"_s << u"a\u0001b"_s;
    QTest::newRow("cut at the cell limit") << longText << longText.left(kSpreadsheetMaxCellLength);
    // The emoji is a surrogate pair that would straddle the limit after limit-1 x's, so the whole
    // pair is dropped rather than half of it kept.
    QTest::newRow("cut before a split pair")
        << QString(kSpreadsheetMaxCellLength - 1, u'x') + emoji << QString(kSpreadsheetMaxCellLength - 1, u'x');
    QTest::newRow("exactly the limit") << QString(kSpreadsheetMaxCellLength, u'y')
                                       << QString(kSpreadsheetMaxCellLength, u'y');
}

void TestSpreadsheetExport::oddValuesStayTheirOwnText()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const QString path = m_dir->filePath(u"odd.xlsx"_s);
    SpreadsheetWriter writer(path);
    // TokenRows makes one row per token, so the value lands in A2 and "next" in A3. This shows the
    // odd value did not spill into its neighbour.
    writer.write(SpreadsheetColumnSets::Numbers(), TokenRows({value, u"next"_s}));

    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    VerifyFormattedRange(sheet, u"A1:a3"_s);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sheet.cell(2, 1)->text, expected);
    QCOMPARE(sheet.cell(3, 1)->text, u"next"_s);
}

void TestSpreadsheetExport::cellText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<SpreadsheetValueKind>("kind");
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<QString>("expected");

    const QDateTime morning(QDate(2024, 5, 17), QTime(8, 5, 9));
    const QDateTime midnight(QDate(2024, 5, 17), QTime(0, 0));
    using Kind = SpreadsheetValueKind;
    QTest::newRow("date-time") << QVariant(morning) << Kind::DateTime << u"zh_CN"_s << u"2024/5/17 08:05:09"_s;
    // At exactly midnight the time is left out. The stored-text rows below show that one second
    // later keeps it.
    QTest::newRow("midnight: date only") << QVariant(midnight) << Kind::DateTime << u"zh_CN"_s << u"2024/5/17"_s;
    QTest::newRow("stored text") << QVariant(u"2024-05-17 08:05:09"_s) << Kind::DateTime << u"zh_CN"_s
                                 << u"2024/5/17 08:05:09"_s;
    QTest::newRow("stored midnight") << QVariant(u"2024-05-17 00:00:00"_s) << Kind::DateTime << u"zh_CN"_s
                                     << u"2024/5/17"_s;
    QTest::newRow("one second past midnight")
        << QVariant(u"2024-05-17 00:00:01"_s) << Kind::DateTime << u"zh_CN"_s << u"2024/5/17 00:00:01"_s;
    // Another locale gives its own short form, with no time zone name added.
    QTest::newRow("other locale, no zone name")
        << QVariant(morning) << Kind::DateTime << u"en_US"_s << u"5/17/24 8:05:09 AM"_s;
    // Text that is not a date-time stays as it is, and the Text kind never reformats, even
    // date-like text.
    QTest::newRow("no date-time text") << QVariant(u"昨天"_s) << Kind::DateTime << u"zh_CN"_s << u"昨天"_s;
    QTest::newRow("date-like text in a text column")
        << QVariant(u"2024-05-17 08:05:09"_s) << Kind::Text << u"zh_CN"_s << u"2024-05-17 08:05:09"_s;
    QTest::newRow("null") << QVariant() << Kind::Text << u"zh_CN"_s << QString();
    // A 64-bit integer is written as its full digits.
    QTest::newRow("integer") << QVariant(qint64(13800138000)) << Kind::Text << u"zh_CN"_s << u"13800138000"_s;
}

void TestSpreadsheetExport::cellText()
{
    QFETCH(QVariant, value);
    QFETCH(SpreadsheetValueKind, kind);
    QFETCH(QString, localeName);
    QFETCH(QString, expected);
    QCOMPARE(SpreadsheetCellText(value, kind, QLocale(localeName)), expected);
}

// A page's listing carries more columns than it exports, in its own order.
void TestSpreadsheetExport::listingColumnsAreTakenByName()
{
    QueryResult listing;
    // The listing has its columns in another order and includes sid and uid, which the
    // sent-records set does not export; QueryRows picks cells by name.
    listing.columns = {u"sid"_s, u"intime"_s, u"msg"_s, u"uid"_s, u"tag"_s, u"mobno"_s};
    listing.rows = {{qint64(7), u"2024-05-17 00:00:00"_s, u"你好"_s, u"demo"_s, u"失败:-07"_s, u"13800138000"_s}};

    const QString path = m_dir->filePath(u"sent.xlsx"_s);
    SpreadsheetWriter writer(path, QLocale(QLocale::Chinese, QLocale::China));
    writer.write(SpreadsheetColumnSets::SentRecords(), QueryRows(listing, SpreadsheetColumnSets::SentRecords()));
    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    // The second sheet row has the set's column order, and the stored midnight is cut to the date
    // alone.
    QCOMPARE(Texts(sheet).value(1), (QStringList{u"13800138000"_s, u"失败:-07"_s, u"2024/5/17"_s, u"你好"_s}));

    listing.columns.removeAll(u"tag"_s);
    // A listing without a column the set needs is refused with an exception rather than shifting
    // the other columns.
    QVERIFY_THROWS_EXCEPTION(QuilloError, QueryRows(listing, SpreadsheetColumnSets::SentRecords()));
}

void TestSpreadsheetExport::replacesAnExistingFileWhole()
{
    const QString path = m_dir->filePath(u"numbers.xlsx"_s);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file is far longer than the new workbook, so a clean read afterwards shows that none
    // of its bytes remain.
    old.write(QByteArray(100'000, 'o'));
    old.close();
    // Owner-only rights, to see whether they survive the replacement.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    SpreadsheetWriter writer(path);
    writer.write(SpreadsheetColumnSets::Numbers(), TokenRows({u"1"_s}));
    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    QCOMPARE(Texts(sheet), (Table{{u"手机号码"_s}, {u"1"_s}}));
    // The earlier file's access rights carry over: still private to its owner.
    const QFile::Permissions mode = QFile::permissions(path);
    QVERIFY(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
    // The replacement leaves no temporary file beside the workbook.
    QCOMPARE(FilesIn(m_dir->path()), QStringList{u"numbers.xlsx"_s});
}

void TestSpreadsheetExport::failedWriteLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("destination"); // relative to the folder
    QTest::addColumn<bool>("sourceFails");

    QTest::newRow("row source fails midway") << u"numbers.xlsx"_s << true;
    QTest::newRow("destination is a folder") << u"folder.xlsx"_s << false;
    QTest::newRow("folder does not exist") << u"missing/numbers.xlsx"_s << false;
}

void TestSpreadsheetExport::failedWriteLeavesNothingBehind()
{
    QFETCH(QString, destination);
    QFETCH(bool, sourceFails);

    // What lies there before: a workbook that must survive, and a folder.
    const QByteArray before = "an earlier export";
    QFile existing(m_dir->filePath(u"numbers.xlsx"_s));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(before);
    existing.close();
    // A workbook with known bytes and a folder named folder.xlsx. Each data row aims at one of
    // them, or at a folder that does not exist.
    QVERIFY(QDir(m_dir->path()).mkdir(u"folder.xlsx"_s));
    const QStringList filesBefore = FilesIn(m_dir->path());

    SpreadsheetRowSource rows = TokenRows({u"1"_s, u"2"_s});
    if (sourceFails) {
        // This source gives 1000 rows and throws on the 1001st, partway through the write.
        rows = [count = 0](QVariantList& row) mutable {
            if (++count > 1000)
                throw StoreError(u"database disk image is malformed"_s);
            row = {QString::number(count)};
            return true;
        };
    }
    SpreadsheetWriter writer(m_dir->filePath(destination));
    // The source's own StoreError reaches the caller. A destination that cannot be written raises
    // SpreadsheetExportError.
    if (sourceFails)
        QVERIFY_THROWS_EXCEPTION(StoreError, writer.write(SpreadsheetColumnSets::Numbers(), rows));
    else
        QVERIFY_THROWS_EXCEPTION(SpreadsheetExportError, writer.write(SpreadsheetColumnSets::Numbers(), rows));

    // The folder holds exactly what it held before and the earlier export keeps its bytes, so a
    // failed write leaves nothing behind.
    QCOMPARE(FilesIn(m_dir->path()), filesBefore);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), before);
    QVERIFY(QFileInfo(m_dir->filePath(u"folder.xlsx"_s)).isDir());
}

QTEST_GUILESS_MAIN(TestSpreadsheetExport)
#include "tst_spreadsheet_export.moc"
