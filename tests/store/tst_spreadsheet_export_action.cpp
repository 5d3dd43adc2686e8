// The export buttons' procedure: save dialog, the boxes it shows, the file it leaves and the
// program it opens.
#include "common/background_task.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "store/database.h"
#include "store/xlsx_reader.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Tests compare these whole texts with the boxes' texts, so any change in wording here or in the
// export breaks them.
const QString kSuccessText = u"数据导出成功!"_s;
const QString kErrorText = u"导入数据出错！请检查文件的格式是否正确！"_s;

// Lists hidden files and subfolders as well, so a temporary file or directory left behind by an
// export shows up in a comparison. "." and ".." are left out, so an empty folder gives an empty
// list.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
}

// A row with no cell in column A yields "<missing>" instead of being skipped, which keeps a
// missing cell apart from a cell written with empty text. For example, a header plus three numbers
// gives four entries.
QStringList FirstColumn(const QString& path)
{
    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    QStringList column;
    for (int row = 1; row <= sheet.maxRow; ++row) {
        const XlsxReader::Cell* cell = sheet.cell(row, 1);
        column.append(cell ? cell->text : u"<missing>"_s);
    }
    return column;
}

// Builds the six columns of the sent-records query and `rows` rows. Row i gets sid i, a number
// ending in i % 10, and message "第i条". For rows = 3 the numbers end in 1, 2 and 3, which is what
// listingIsRunAgainThenWritten expects.
QueryResult SentListing(int rows)
{
    QueryResult listing;
    listing.columns = {u"sid"_s, u"mobno"_s, u"num"_s, u"msg"_s, u"tag"_s, u"intime"_s};
    for (int i = 1; i <= rows; ++i)
        listing.rows.append(QVariantList{qint64(i), u"1380013800%1"_s.arg(i % 10), qint64(1), u"第%1条"_s.arg(i),
                                         u"成功:提交"_s, u"2024-05-17 08:05:09"_s});
    return listing;
}

} // namespace

// Each test gets a fresh scratch folder, page and recorders from init. The recorders take the
// boxes, dialogs and opened workbooks, and a queued answer stands in for the user's choice.
class TestSpreadsheetExportAction : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingHappens_data();
    void nothingHappens();
    void numberListIsWrittenOpenedAndReported();
    void listingIsRunAgainThenWritten();
    void failureShowsTheErrorBoxAndKeepsTheFolder_data();
    void failureShowsTheErrorBoxAndKeepsTheFolder();
    void typedNameGetsTheWorkbookSuffix_data();
    void typedNameGetsTheWorkbookSuffix();

private:
    void waitForBoxes(int count);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_page;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<FileDialogRecorder> m_dialogs;
    std::unique_ptr<WorkbookOpenRecorder> m_opened;
};

// QVERIFY fails the test, instead of letting it run on, when no temporary folder can be made.
void TestSpreadsheetExportAction::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_page = std::make_unique<QWidget>();
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_dialogs = std::make_unique<FileDialogRecorder>();
    m_opened = std::make_unique<WorkbookOpenRecorder>();
}

// Releases the members in the reverse order of init, so the scratch folder is removed last.
void TestSpreadsheetExportAction::cleanup()
{
    m_opened.reset();
    m_dialogs.reset();
    m_boxes.reset();
    m_page.reset();
    m_dir.reset();
}

// The workbook is written in the background, so this polls for up to 20 s, processing events
// meanwhile, until exactly `count` boxes were recorded. It then checks that the page is enabled
// again, meaning the busy state has ended.
void TestSpreadsheetExportAction::waitForBoxes(int count)
{
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->entries().size(), count, 20000);
    QVERIFY(m_page->isEnabled());
}

void TestSpreadsheetExportAction::nothingHappens_data()
{
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<int>("dialogs");

    // No number, so the export must return before any dialog is shown.
    QTest::newRow("empty number list: no dialog") << QStringList() << 0;
    // No answer is queued, so the dialog counts as cancelled.
    QTest::newRow("dialog cancelled") << QStringList{u"13800138000"_s} << 1;
}

// Both exports run in every row. The listing's dialog also gets no answer, which is why one dialog
// more than `dialogs` is expected and why the listing callback must never run.
void TestSpreadsheetExportAction::nothingHappens()
{
    QFETCH(QStringList, tokens);
    QFETCH(int, dialogs);

    SpreadsheetExport::ExportNumbers(m_page.get(), u"发送短信"_s, tokens);
    int listingRuns = 0;
    SpreadsheetExport::ExportListing(m_page.get(), u"发送记录"_s, SpreadsheetColumnSets::SentRecords(), [&] {
        ++listingRuns;
        return QueryRows(SentListing(1), SpreadsheetColumnSets::SentRecords());
    });

    QCOMPARE(m_dialogs->entries().size(), dialogs + 1); // the listing's own dialog, cancelled
    QCOMPARE(listingRuns, 0);
    // Nothing was started in the background: the page is not busy.
    QVERIFY(m_page->isEnabled());
    // Lets any queued completion arrive before checking that no box, no opened workbook and no
    // file came of it.
    QCoreApplication::processEvents();
    QVERIFY(m_boxes->entries().isEmpty());
    QVERIFY(m_opened->opened().isEmpty());
    QVERIFY(FilesIn(m_dir->path()).isEmpty());
}

void TestSpreadsheetExportAction::numberListIsWrittenOpenedAndReported()
{
    const QString path = m_dir->filePath(u"号码.xlsx"_s);
    m_dialogs->queueAnswer(path);

    // The tokens include a formula-like text and an empty one. Both must come back unchanged in
    // column A below the header.
    SpreadsheetExport::ExportNumbers(m_page.get(), u"发送短信"_s, {u"13800138000"_s, u"=1+1"_s, QString()});

    QCOMPARE(m_dialogs->entries().size(), 1);
    const FileDialogRecorder::Entry& dialog = m_dialogs->entries().first();
    QCOMPARE(dialog.kind, FileDialogRecorder::Kind::Save);
    QVERIFY2(dialog.filter.contains(u"(*.xlsx)"_s), qPrintable(dialog.filter));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QFileInfo proposed(dialog.proposedPath);
    // The proposed folder is Documents when it exists, otherwise the home folder.
    QCOMPARE(proposed.absolutePath(), QDir(documents).exists() ? documents : QDir::homePath());
    QVERIFY2(
        QRegularExpression(u"^发送短信 \\d{4}-\\d\\d-\\d\\d \\d{6}\\.xlsx$"_s).match(proposed.fileName()).hasMatch(),
        qPrintable(proposed.fileName()));

    // The window stays responsive but takes no second export while the workbook is written.
    QVERIFY(BusyScope::isBusy(m_page.get()));
    // The success box is a Warning with caption "导出", and it appears only after the background
    // write has finished.
    waitForBoxes(1);
    const MessageBoxRecorder::Entry& box = m_boxes->entries().first();
    QCOMPARE(box.kind, MessageBoxes::Kind::Warning);
    QCOMPARE(box.caption, u"导出"_s);
    QCOMPARE(box.text, kSuccessText);
    QCOMPARE(m_opened->opened(), QStringList{path});
    QCOMPARE(FirstColumn(path), (QStringList{u"手机号码"_s, u"13800138000"_s, u"=1+1"_s, QString()}));
    // Only the chosen file remains, so nothing temporary is left beside it.
    QCOMPARE(FilesIn(m_dir->path()), QStringList{u"号码.xlsx"_s});
}

void TestSpreadsheetExportAction::listingIsRunAgainThenWritten()
{
    const QString path = m_dir->filePath(u"记录.xlsx"_s);
    m_dialogs->queueAnswer(path);
    int listingRuns = 0;
    // Records how many dialogs had been shown when the callback ran. A value of 1 proves the query
    // runs only after a file is chosen.
    int dialogsWhenRun = -1;

    SpreadsheetExport::ExportListing(m_page.get(), u"发送记录"_s, SpreadsheetColumnSets::SentRecords(), [&] {
        ++listingRuns;
        dialogsWhenRun = int(m_dialogs->entries().size());
        return QueryRows(SentListing(3), SpreadsheetColumnSets::SentRecords());
    });

    QCOMPARE(listingRuns, 1);
    QCOMPARE(dialogsWhenRun, 1); // run again after the file is chosen
    waitForBoxes(1);
    QCOMPARE(m_boxes->texts(), QStringList{kSuccessText});
    const XlsxReader::Sheet sheet = XlsxReader::Read(path);
    QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
    // Four rows are the header plus three records. Four columns, though the listing has six, show
    // that the column set decides what is written.
    QCOMPARE(sheet.maxRow, 4);
    QCOMPARE(sheet.maxColumn, 4);
    QCOMPARE(FirstColumn(path), (QStringList{u"手机号码"_s, u"13800138001"_s, u"13800138002"_s, u"13800138003"_s}));
    // D4 holds the third record's message, so the message is the fourth written column.
    QCOMPARE(sheet.cell(4, 4)->text, u"第3条"_s);
}

void TestSpreadsheetExportAction::failureShowsTheErrorBoxAndKeepsTheFolder_data()
{
    QTest::addColumn<QString>("destination"); // in the folder
    // With 500 the rows start throwing after 500 of 2000, once the writing is well under way.
    QTest::addColumn<int>("failAfterRows");   // -1: the listing itself fails; 0: rows never fail

    QTest::newRow("listing fails") << u"numbers.xlsx"_s << -1;
    QTest::newRow("rows fail midway") << u"numbers.xlsx"_s << 500;
    QTest::newRow("folder does not exist") << u"gone/numbers.xlsx"_s << 0;
    QTest::newRow("destination is a folder") << u"folder.xlsx"_s << 0;
}

// Every row starts from an earlier numbers.xlsx with known bytes and a folder named folder.xlsx.
// Each failure must leave both exactly as they were.
void TestSpreadsheetExportAction::failureShowsTheErrorBoxAndKeepsTheFolder()
{
    QFETCH(QString, destination);
    QFETCH(int, failAfterRows);

    const QByteArray before = "an earlier export";
    QFile existing(m_dir->filePath(u"numbers.xlsx"_s));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(before);
    existing.close();
    QVERIFY(QDir(m_dir->path()).mkdir(u"folder.xlsx"_s));
    const QStringList filesBefore = FilesIn(m_dir->path());

    m_dialogs->queueAnswer(m_dir->filePath(destination));
    SpreadsheetExport::ExportListing(m_page.get(), u"名片夹"_s, SpreadsheetColumnSets::Contacts(),
                                     [failAfterRows]() -> SpreadsheetRowSource {
                                         // A negative value throws from the callback itself,
                                         // before any row source exists.
                                         if (failAfterRows < 0)
                                             throw StoreError(u"no such table: telbook"_s);
                                         // Counts its calls and returns false after 2000 rows to
                                         // end the source. A positive failAfterRows throws once
                                         // that many rows have been delivered.
                                         return [failAfterRows, count = 0](QVariantList& row) mutable {
                                             if (++count > 2000)
                                                 return false;
                                             if (failAfterRows > 0 && count > failAfterRows)
                                                 throw StoreError(u"database disk image is malformed"_s);
                                             row = {u"13800138000"_s, u"张三"_s, QString(), QString()};
                                             return true;
                                         };
                                     });

    waitForBoxes(1);
    const MessageBoxRecorder::Entry& box = m_boxes->entries().first();
    QCOMPARE(box.kind, MessageBoxes::Kind::Information);
    QCOMPARE(box.caption, u"提示信息"_s);
    QCOMPARE(box.text, kErrorText);
    QVERIFY(m_opened->opened().isEmpty());
    // The folder listing and the old file's bytes are compared, so a failed export neither
    // replaces nor removes an existing workbook.
    QCOMPARE(FilesIn(m_dir->path()), filesBefore);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), before);
}

void TestSpreadsheetExportAction::typedNameGetsTheWorkbookSuffix_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("new name") << false << MessageBoxes::Answer::Yes << true;
    QTest::newRow("existing, replace") << true << MessageBoxes::Answer::Yes << true;
    QTest::newRow("existing, keep") << true << MessageBoxes::Answer::No << false;
}

// The dialog answers a name without the suffix. The export adds ".xlsx", and because the dialog
// only confirmed the typed name, the export itself asks before replacing an existing file.
void TestSpreadsheetExportAction::typedNameGetsTheWorkbookSuffix()
{
    QFETCH(bool, exists);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(bool, replaced);

    const QString path = m_dir->filePath(u"名单.xlsx"_s);
    if (exists) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The queued answer is used only by the replace question. In the "new name" row it stays
    // unused.
    m_boxes->queueAnswer(answer);
    m_dialogs->queueAnswer(m_dir->filePath(u"名单"_s));

    SpreadsheetExport::ExportNumbers(m_page.get(), u"发送短信"_s, {u"13800138000"_s});

    // The dialog confirmed only the typed name; replacing the other file is asked first.
    const int questions = exists ? 1 : 0;
    if (replaced) {
        waitForBoxes(questions + 1);
        QCOMPARE(m_boxes->texts().last(), kSuccessText);
        QCOMPARE(FirstColumn(path), (QStringList{u"手机号码"_s, u"13800138000"_s}));
    } else {
        // Kept: no background write starts, so the page stays enabled, and after processing events
        // only the question box exists.
        QVERIFY(m_page->isEnabled()); // nothing is being written
        QCoreApplication::processEvents();
        QCOMPARE(m_boxes->entries().size(), questions);
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
    if (exists) {
        QCOMPARE(m_boxes->entries().first().kind, MessageBoxes::Kind::Question);
        QVERIFY(m_boxes->entries().first().text.contains(u"名单.xlsx"_s));
    }
    // In every row no suffixless "名单" file is created beside the workbook.
    QCOMPARE(FilesIn(m_dir->path()), QStringList{u"名单.xlsx"_s});
}

QTEST_MAIN(TestSpreadsheetExportAction)
#include "tst_spreadsheet_export_action.moc"
