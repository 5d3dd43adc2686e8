#pragma once

#include "common/error.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

struct QueryResult;

// The spreadsheet export of the list pages and of the send page's number list: a header row
// of fixed titles, one row per record, every value as text, and font "宋体" size 10 with thin
// continuous borders over exactly the filled range. The workbook is a real .xlsx file; this
// part writes it and never shows anything (the dialogs and boxes are in store_ui).

enum class SpreadsheetValueKind {
    Text,     // written as its own text form
    DateTime, // the locale's short date and long time, the time left out at midnight
};

struct SpreadsheetColumn
{
    QString title;
    QString field; // the listing's column name the value comes from
    SpreadsheetValueKind kind = SpreadsheetValueKind::Text;
};

using SpreadsheetColumnSet = QList<SpreadsheetColumn>;

// The column sets of the exports, titles in order.
namespace SpreadsheetColumnSets {
SpreadsheetColumnSet Contacts();    // 手机号码, 姓名, 其它联系方式, 备注
SpreadsheetColumnSet Replies();     // 回复手机号码, 名片夹姓名, 端口, 回复时间, 回复内容
SpreadsheetColumnSet SentRecords(); // 手机号码, 状态, 发送时间, 短信内容
SpreadsheetColumnSet Numbers();     // 手机号码
SpreadsheetColumnSet OptOut();      // 手机号码, 退订时间
} // namespace SpreadsheetColumnSets

// Gives the rows one at a time, so a large listing is never copied again: fills `row` with
// the next row's values (one per column, in the column set's order) and returns true, or
// returns false after the last row. A missing value is written as an empty cell; values
// beyond the column set are ignored. The export may call it on a worker thread, so it must
// read only data that nothing else changes meanwhile (a snapshot, captured by value).
using SpreadsheetRowSource = std::function<bool(QVariantList& row)>;

// The send page's number list: one token a row, empty tokens included.
SpreadsheetRowSource TokenRows(QStringList tokens);
// A listing's rows, each value taken from the result column named by the column's field.
// Throws QuilloError when the result lacks one of the fields.
SpreadsheetRowSource QueryRows(const QueryResult& result, const SpreadsheetColumnSet& columns);

// A cell's text. Text: null gives the empty text, a date-time value is formatted as for
// DateTime, anything else its own text form. DateTime: a QDateTime, or a text in the database's
// form "yyyy-MM-dd HH:mm:ss" (also "yyyy-MM-dd" or with a "T"), is written as the locale's short
// date (QLocale::ShortFormat), a space and its long time (QLocale::LongFormat less the time
// zone), e.g. "2024/5/17 08:05:09" in zh_CN; at exactly midnight the date alone. A text that is
// no date-time is written as it is.
QString SpreadsheetCellText(const QVariant& value, SpreadsheetValueKind kind, const QLocale& locale);

// "A1:" + the last column's letter in lower case + the last row (rows of data plus the title
// row): the range that carries the font and the borders, e.g. "A1:d38" for 37 sent records.
QString SpreadsheetRange(int columnCount, qint64 rowCount);

// The largest number of data rows a worksheet holds under its title row.
inline constexpr qint64 kSpreadsheetMaxRows = 1'048'575;
// The longest text a cell holds, in UTF-16 units; a longer value is cut there (at a whole
// character), as the file format allows no more.
inline constexpr int kSpreadsheetMaxCellLength = 32'767;

class SpreadsheetExportError : public QuilloError
{
public:
    enum class Kind {
        NoWorkbook,  // no workbook can be made at all
        WriteFailed, // the workbook could not be written to its file
    };

    SpreadsheetExportError(Kind kind, const QString& message) : QuilloError(message), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// Writes one workbook to one file. The rows are streamed (constant memory: one row is held
// at a time), the workbook is assembled in a temporary file beside the destination, and only
// a complete workbook replaces the destination, in one rename; on any failure the temporary
// file is removed and an existing destination stays as it was.
class SpreadsheetWriter
{
public:
    // Prepares an empty workbook with one worksheet and the cell format; touches no file.
    // Throws SpreadsheetExportError (NoWorkbook).
    explicit SpreadsheetWriter(QString destination, QLocale locale = QLocale::system());
    ~SpreadsheetWriter();
    SpreadsheetWriter(const SpreadsheetWriter&) = delete;
    SpreadsheetWriter& operator=(const SpreadsheetWriter&) = delete;

    // Writes the titles and every row of `rows`, then puts the file in place. Returns the
    // number of data rows. Once only. Throws SpreadsheetExportError (WriteFailed), or what
    // the row source throws; either way nothing is left behind.
    qint64 write(const SpreadsheetColumnSet& columns, const SpreadsheetRowSource& rows);

    const QString& destination() const { return m_destination; }

private:
    struct Workbook;

    qint64 writeAll(const SpreadsheetColumnSet& columns, const SpreadsheetRowSource& rows);

    QString m_destination;
    QLocale m_locale;
    std::unique_ptr<Workbook> m_workbook;
};
