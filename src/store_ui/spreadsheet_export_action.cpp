/*
 * Runs each spreadsheet export the same way: save dialog, name fix-up with a replace question,
 * workbook creation, the page's rows listed again, a write on a worker, then the error or success
 * box and opening the file. A live WorkbookOpenRecorder, held in a file-level pointer, takes the
 * path instead of the desktop's default program. ProposedExportPath builds the dialog's default
 * name from the caption and the current time.
 */
#include "store_ui/spreadsheet_export_action.h"

#include "common/background_task.h"
#include "common/file_dialog.h"
#include "common/message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

// Debug and info messages of this category are off by default; warnings show.
Q_LOGGING_CATEGORY(lcExport, "quillo.store.export", QtWarningMsg)

WorkbookOpenRecorder* activeOpenRecorder = nullptr;

const QString kSuccessText = u"数据导出成功!"_s;
const QString kSuccessCaption = u"导出"_s;
const QString kErrorText = u"导入数据出错！请检查文件的格式是否正确！"_s;
const QString kErrorCaption = u"提示信息"_s;
const QString kNoWorkbookText = u"Excel没有安装！"_s;
const QString kNoWorkbookCaption = u"导出信息"_s;

// Carries the worker's result to the completion callback in place of an exception.
struct WriteOutcome
{
    bool written = false;
    QString failure; // for the log only; the user sees the fixed error box
};

void OpenWithDefaultProgram(const QString& path)
{
    if (activeOpenRecorder) {
        activeOpenRecorder->record(path);
        return;
    }
    // Without a program for workbooks nothing opens; the file is written all the same.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString FileNameSafe(QString text)
{
    static const QRegularExpression forbidden(u"[\\x00-\\x1f/\\\\:*?\"<>|]"_s);
    return text.replace(forbidden, u"-"_s);
}

// The workbook's suffix is added when the typed name lacks it; a file of that new name was
// not confirmed in the dialog, so replacing it is asked here. Empty: the user declined.
QString WorkbookPath(QWidget* page, const QString& chosen)
{
    // Case-insensitive: "list.XLSX" is kept as it is, while "list" becomes "list.xlsx" and
    // "list.csv" becomes "list.csv.xlsx".
    if (QFileInfo(chosen).suffix().compare(u"xlsx"_s, Qt::CaseInsensitive) == 0)
        return chosen;
    const QString path = chosen + u".xlsx"_s;
    if (QFileInfo::exists(path)) {
        const auto answer =
            MessageBoxes::AskQuestion(page, u"%1 已存在。\n要替换它吗？"_s.arg(QDir::toNativeSeparators(path)),
                                      kSuccessCaption, MessageBoxes::Buttons::YesNo);
        if (answer != MessageBoxes::Answer::Yes)
            return QString();
    }
    return path;
}

// The steps every export shares. `rowsOf` runs after the workbook exists, on the window thread.
void RunExport(QWidget* page, const QString& caption, const SpreadsheetColumnSet& columns,
               const SpreadsheetExport::ListingRefresh& rowsOf)
{
    const QString chosen = FileDialogs::SaveFileName(
        page, kSuccessCaption, SpreadsheetExport::ProposedExportPath(caption), u"Excel 工作簿 (*.xlsx)"_s);
    if (chosen.isEmpty())
        return;
    const QString path = WorkbookPath(page, chosen);
    if (path.isEmpty())
        return;

    std::shared_ptr<SpreadsheetWriter> writer;
    try {
        // Made before rowsOf, so a failing constructor ends the export before the page's listing
        // runs again.
        writer = std::make_shared<SpreadsheetWriter>(path);
    } catch (const SpreadsheetExportError& error) {
        qCWarning(lcExport) << "no workbook:" << error.message();
        MessageBoxes::ShowInformation(page, kNoWorkbookText, kNoWorkbookCaption);
        return;
    }

    SpreadsheetRowSource rows;
    try {
        // This lists the page again; any std::exception from it ends the export before anything is
        // written.
        rows = rowsOf();
    } catch (const std::exception& error) {
        qCWarning(lcExport) << "listing failed:" << error.what();
        MessageBoxes::ShowInformation(page, kErrorText, kErrorCaption);
        return;
    }

    // The writer, columns and rows are captured by value for the worker, and each exception is
    // turned into a WriteOutcome there.
    RunInBackground(
        page,
        [writer, columns, rows]() -> WriteOutcome {
            try {
                writer->write(columns, rows);
                return {true, QString()};
            } catch (const QuilloError& error) {
                return {false, error.message()};
            } catch (const std::exception& error) {
                return {false, QString::fromLocal8Bit(error.what())};
            }
        },
        [page, path](const WriteOutcome& outcome) {
            if (!outcome.written) {
                qCWarning(lcExport) << "write failed:" << outcome.failure;
                MessageBoxes::ShowInformation(page, kErrorText, kErrorCaption);
                return;
            }
            OpenWithDefaultProgram(path);
            // The active window, if any, owns the box; otherwise the page does.
            QWidget* owner = QApplication::activeWindow();
            MessageBoxes::ShowWarning(owner ? owner : page, kSuccessText, kSuccessCaption);
        });
}

} // namespace

namespace SpreadsheetExport {

void ExportListing(QWidget* page, const QString& caption, const SpreadsheetColumnSet& columns,
                   const ListingRefresh& refresh)
{
    RunExport(page, caption, columns, refresh);
}

void ExportNumbers(QWidget* page, const QString& caption, const QStringList& tokens)
{
    // Returns before the save dialog, so an empty list asks nothing.
    if (tokens.isEmpty())
        return;
    RunExport(page, caption, SpreadsheetColumnSets::Numbers(), [tokens] { return TokenRows(tokens); });
}

QString ProposedExportPath(const QString& caption, const QDateTime& now)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder stands in when no documents folder exists.
    const QString folder = !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
    const QString name = FileNameSafe(caption + u' ' + now.toString(u"yyyy-MM-dd HHmmss"_s)) + u".xlsx"_s;
    return QDir(folder).filePath(name);
}

} // namespace SpreadsheetExport

WorkbookOpenRecorder::WorkbookOpenRecorder()
{
    // The recorder made last is the active one.
    activeOpenRecorder = this;
}

WorkbookOpenRecorder::~WorkbookOpenRecorder()
{
    // Clears the pointer only if it is still this one, so a newer recorder stays active.
    if (activeOpenRecorder == this)
        activeOpenRecorder = nullptr;
}
