// When no workbook can be written at all, the export says so and touches nothing. The case
// that happens: the Qt unzip wrapper, loaded in the same process for reading workbooks, brings
// zip functions of the same names as those the workbook library writes with.
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "store_ui/spreadsheet_export_action.h"

#include <quazip.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

class TestSpreadsheetExportUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void reportsNoWorkbookAndWritesNothing();
};

void TestSpreadsheetExportUnavailable::reportsNoWorkbookAndWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The wrapper in use, as by the contact import.
    QuaZip archive(dir.filePath(u"none.zip"_s));
    QVERIFY(!archive.open(QuaZip::mdUnzip));

    MessageBoxRecorder boxes;
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;
    dialogs.queueAnswer(dir.filePath(u"号码.xlsx"_s));
    QWidget page;
    int listingRuns = 0;

    SpreadsheetExport::ExportListing(&page, u"名片夹"_s, SpreadsheetColumnSets::Contacts(), [&] {
        ++listingRuns;
        return TokenRows({});
    });

    QCOMPARE(boxes.entries().size(), 1);
    QCOMPARE(boxes.entries().first().kind, MessageBoxes::Kind::Information);
    QCOMPARE(boxes.entries().first().caption, u"导出信息"_s);
    QCOMPARE(boxes.entries().first().text, u"Excel没有安装！"_s);
    QCOMPARE(listingRuns, 0);
    QVERIFY(opened.opened().isEmpty());
    QVERIFY(page.isEnabled());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestSpreadsheetExportUnavailable)
#include "tst_spreadsheet_export_unavailable.moc"
