#pragma once

#include "store/spreadsheet_export.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The export buttons' procedure: the save dialog, the workbook written without freezing the
// window, the boxes, and the written file opened with the desktop's default program.
namespace SpreadsheetExport {

// What a list page plugs in: runs the page's current listing again (the same statement with
// the conditions it last ran), shows the fresh rows with the current row on the last one,
// and returns those rows as a source that reads only its own snapshot (QueryRows does), as
// the rows are written on a worker thread. The page's row counter is left as it was. Called on the window thread; a
// thrown error ends the export with the error box.
using ListingRefresh = std::function<SpreadsheetRowSource()>;

// "Excel导出" of a list page. `caption` is the page's caption, which names the proposed file.
// Returns at once; the boxes follow when the workbook is written. The page is disabled
// meanwhile.
void ExportListing(QWidget* page, const QString& caption, const SpreadsheetColumnSet& columns,
                   const ListingRefresh& refresh);

// "导出号码" of the send page: the tokens of the number list, one a row under "手机号码".
// With no tokens nothing happens.
void ExportNumbers(QWidget* page, const QString& caption, const QStringList& tokens);

// The name the save dialog proposes: the caption, the date and the time, in the user's
// documents folder, e.g. ".../Documents/发送记录 2024-05-17 153012.xlsx".
QString ProposedExportPath(const QString& caption, const QDateTime& now = QDateTime::currentDateTime());

} // namespace SpreadsheetExport

// While alive, written workbooks are recorded instead of being opened with the desktop's
// default program.
class WorkbookOpenRecorder
{
public:
    WorkbookOpenRecorder();
    ~WorkbookOpenRecorder();
    WorkbookOpenRecorder(const WorkbookOpenRecorder&) = delete;
    WorkbookOpenRecorder& operator=(const WorkbookOpenRecorder&) = delete;

    const QStringList& opened() const { return m_opened; }

    // Used by the export.
    void record(const QString& path) { m_opened.append(path); }

private:
    QStringList m_opened;
};
