/*
 * Builds a one-sheet .xlsx file from listing rows through libxlsxwriter. Row sources (TokenRows,
 * QueryRows) are closures that hand out one row per call. SpreadsheetWriter::write pulls rows
 * until the source returns false, turns each value into text with SpreadsheetCellText, and escapes
 * and clips that text with CellContent. The workbook is written in constant-memory mode to a
 * hidden, randomly named file beside the destination, flushed to disk, and then renamed over the
 * destination. Workbook owns the engine handle and the temporary path, and on any failure it frees
 * the handle and removes the file; write can succeed only once per writer.
 */
#include "store/spreadsheet_export.h"

#include "store/database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The locale's long time form less its time zone ("t"), which would add a zone name.
QString LongTimeFormat(const QLocale& locale)
{
    // Static, so the pattern is compiled only once; each run of "t" with its surrounding
    // whitespace becomes one space and the ends are trimmed, e.g. "HH:mm:ss t" gives "HH:mm:ss".
    static const QRegularExpression zone(u"\\s*t+\\s*"_s);
    return locale.timeFormat(QLocale::LongFormat).replace(zone, u" "_s).trimmed();
}

QString DateTimeText(const QDateTime& value, const QLocale& locale)
{
    const QString date = locale.toString(value.date(), QLocale::ShortFormat);
    // A bare stored date is parsed to the start of its day, so it prints as the date alone; a real
    // event at exactly 00:00:00 loses its time the same way.
    if (value.time() == QTime(0, 0))
        return date;
    return date + u' ' + locale.toString(value.time(), LongTimeFormat(locale));
}

// The database keeps date-times as "yyyy-MM-dd HH:mm:ss" text.
QDateTime ParseStoredDateTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The forms are tried in order and the first valid parse wins; a fixed format must match the
    // whole text, so "2024-05-17 08:05:09.123" fails the first form and matches the second.
    for (const QString& format : {u"yyyy-MM-dd HH:mm:ss"_s, u"yyyy-MM-dd HH:mm:ss.zzz"_s, u"yyyy-MM-ddTHH:mm:ss"_s,
                                  u"yyyy-MM-ddTHH:mm:ss.zzz"_s, u"yyyy-MM-dd HH:mm"_s}) {
        const QDateTime parsed = QDateTime::fromString(trimmed, format);
        if (parsed.isValid())
            return parsed;
    }
    // The date-only fallback yields the start of the day, and any other text gives an invalid
    // QDateTime, which the caller then leaves as it is.
    const QDate date = QDate::fromString(trimmed, u"yyyy-MM-dd"_s);
    return date.isValid() ? date.startOfDay() : QDateTime();
}

bool IsHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "_xHHHH_" in a cell's text is read back as the character HHHH; a literal one keeps its
// underscore escaped as "_x005F_".
bool StartsEscapeLookalike(const QString& text, qsizetype i)
{
    // The caller has already checked that text[i] is '_'; the seven units are '_', 'x', four hex
    // digits and '_', and i + 6 >= size rejects a run that would end past the text.
    if (i + 6 >= text.size() || text[i + 1] != u'x' || text[i + 6] != u'_')
        return false;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        if (!IsHexDigit(text[k]))
            return false;
    }
    return true;
}

// The text as the cell will carry it: escape look-alikes protected, cut at the cell limit
// at a whole character.
QString CellContent(const QString& text)
{
    // Text within the limit that has no "_x" cannot hold a look-alike, so it is returned unchanged
    // without a copy.
    if (text.size() <= kSpreadsheetMaxCellLength && !text.contains(u"_x"_s))
        return text;
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), kSpreadsheetMaxCellLength) + 16);
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair moves as one unit, so a cut never splits a character; an unpaired
        // surrogate moves alone.
        const qsizetype step =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const bool escape = text[i] == u'_' && StartsEscapeLookalike(text, i);
        // Only the '_' is replaced, by seven units: "_x0041_" becomes "_x005F_x0041_", and the
        // rest is copied plainly on the following steps.
        const qsizetype added = escape ? 7 : step;
        // The size is checked before appending, so the result never exceeds the limit; the loop
        // stops at the first piece that does not fit, even if a shorter piece follows.
        if (out.size() + added > kSpreadsheetMaxCellLength)
            break;
        if (escape)
            out += u"_x005F_"_s;
        else
            out += QStringView(text).mid(i, step);
        i += step;
    }
    return out;
}

QString ColumnLetters(int column) // from 1
{
    QString letters;
    // Bijective base 26 in lower case: 28 gives (27 % 26) = 'b', then n = 27 / 26 = 1 gives 'a',
    // so "ab"; a column of 0 or less gives the empty text.
    for (int n = column; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'a' + (n - 1) % 26));
    return letters;
}

QString EngineText(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

[[noreturn]] void FailWrite(const QString& message)
{
    // write() catches this exception to discard the workbook and the temporary file before it
    // rethrows.
    throw SpreadsheetExportError(SpreadsheetExportError::Kind::WriteFailed, message);
}

} // namespace

namespace SpreadsheetColumnSets {

SpreadsheetColumnSet Contacts()
{
    // Each entry holds a title, the result column its values come from, and an optional kind;
    // QueryRows throws when the field is missing from the result.
    return {{u"手机号码"_s, u"mobno"_s},
            {u"姓名"_s, u"tname"_s},
            {u"其它联系方式"_s, u"othertel"_s},
            {u"备注"_s, u"memo"_s}};
}

SpreadsheetColumnSet Replies()
{
    return {{u"回复手机号码"_s, u"mobno"_s},
            {u"名片夹姓名"_s, u"tname"_s},
            {u"端口"_s, u"msp"_s},
            {u"回复时间"_s, u"intime"_s, SpreadsheetValueKind::DateTime},
            {u"回复内容"_s, u"msg"_s}};
}

SpreadsheetColumnSet SentRecords()
{
    return {{u"手机号码"_s, u"mobno"_s},
            {u"状态"_s, u"tag"_s},
            {u"发送时间"_s, u"intime"_s, SpreadsheetValueKind::DateTime},
            {u"短信内容"_s, u"msg"_s}};
}

SpreadsheetColumnSet Numbers()
{
    // The field is empty because the numbers come from TokenRows, which does not look at fields.
    return {{u"手机号码"_s, QString()}};
}

SpreadsheetColumnSet OptOut()
{
    return {{u"手机号码"_s, u"mobno"_s}, {u"退订时间"_s, u"intime"_s, SpreadsheetValueKind::DateTime}};
}

} // namespace SpreadsheetColumnSets

SpreadsheetRowSource TokenRows(QStringList tokens)
{
    // The closure owns the moved tokens and a cursor; because it is mutable, next advances across
    // calls, and each call resizes the row to exactly one value.
    return [tokens = std::move(tokens), next = qsizetype(0)](QVariantList& row) mutable {
        if (next >= tokens.size())
            return false;
        row.resize(1);
        row[0] = tokens.at(next++);
        return true;
    };
}

SpreadsheetRowSource QueryRows(const QueryResult& result, const SpreadsheetColumnSet& columns)
{
    // Field positions are resolved once before any row is given out, so a missing field fails
    // before any file is touched.
    QList<qsizetype> indexes;
    for (const SpreadsheetColumn& column : columns) {
        const qsizetype index = result.columns.indexOf(column.field);
        if (index < 0)
            throw QuilloError(u"导出的列表缺少字段 %1"_s.arg(column.field));
        indexes.append(index);
    }
    // The rows are captured by value, so the closure does not depend on `result` after this
    // returns.
    return [rows = result.rows, indexes, next = qsizetype(0)](QVariantList& row) mutable {
        if (next >= rows.size())
            return false;
        const QVariantList& source = rows.at(next++);
        row.resize(indexes.size());
        for (qsizetype i = 0; i < indexes.size(); ++i)
            row[i] = indexes[i] < source.size() ? source.at(indexes[i]) : QVariant();
        return true;
    };
}

QString SpreadsheetCellText(const QVariant& value, SpreadsheetValueKind kind, const QLocale& locale)
{
    if (value.isNull())
        return QString();
    // QDateTime and QDate values are formatted whatever the kind; only text values need the
    // DateTime kind to be parsed. For example, "2024-05-17 08:05:09" becomes date, space and time,
    // while "n/a" stays as it is.
    const int type = value.metaType().id();
    if (type == QMetaType::QDateTime)
        return DateTimeText(value.toDateTime(), locale);
    if (type == QMetaType::QDate)
        return locale.toString(value.toDate(), QLocale::ShortFormat);
    const QString text = value.toString();
    if (kind == SpreadsheetValueKind::DateTime) {
        const QDateTime parsed = ParseStoredDateTime(text);
        if (parsed.isValid())
            return DateTimeText(parsed, locale);
    }
    return text;
}

QString SpreadsheetRange(int columnCount, qint64 rowCount)
{
    // The + 1 counts the title row, and the column count is raised to at least 1; 4 columns and 37
    // rows give "A1:d38".
    return u"A1:"_s + ColumnLetters(std::max(columnCount, 1)) + QString::number(rowCount + 1);
}

struct SpreadsheetWriter::Workbook
{
    lxw_workbook* workbook = nullptr; // freed by workbook_close, or here when never closed
    lxw_worksheet* sheet = nullptr;
    lxw_format* format = nullptr;
    QString temporaryPath;
    QByteArray temporaryPathBytes; // libxlsxwriter keeps the pointer until it closes
    // Set only once the rename has put the file in place, so discard leaves that path alone
    // afterwards.
    bool done = false;

    ~Workbook() { discard(); }

    void discard()
    {
        if (workbook)
            lxw_workbook_free(workbook);
        workbook = nullptr;
        // Before write claims the file, nothing exists at this path, and QFile::remove just
        // returns false.
        if (!done && !temporaryPath.isEmpty())
            QFile::remove(temporaryPath);
    }
};

SpreadsheetWriter::SpreadsheetWriter(QString destination, QLocale locale)
    : m_destination(std::move(destination)), m_locale(std::move(locale)), m_workbook(std::make_unique<Workbook>())
{
    // The temporary file's name is fixed now, as the workbook keeps it; the file itself is
    // claimed only when the rows are written.
    const QFileInfo target(m_destination);
    // A hidden name beside the destination with a random 64-bit number in base 36, e.g.
    // ".list.xlsx.<random>.part", so the rename stays within one directory.
    const QString name =
        u".%1.%2.part"_s.arg(target.fileName(), QString::number(QRandomGenerator::global()->generate64(), 36));
    m_workbook->temporaryPath = target.absoluteDir().filePath(name);
    m_workbook->temporaryPathBytes = QFile::encodeName(m_workbook->temporaryPath);

    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter flushes each row when a later one is started, which is
    // why rows are written strictly in increasing order.
    options.constant_memory = LXW_TRUE;
    m_workbook->workbook = workbook_new_opt(m_workbook->temporaryPathBytes.constData(), &options);
    if (m_workbook->workbook) {
        m_workbook->sheet = workbook_add_worksheet(m_workbook->workbook, nullptr);
        m_workbook->format = workbook_add_format(m_workbook->workbook);
    }
    // If workbook_new_opt failed, sheet stays null, so one check covers every failure; m_workbook
    // is already built, so throwing here runs its destructor, which frees a partly made workbook.
    if (!m_workbook->sheet || !m_workbook->format)
        throw SpreadsheetExportError(SpreadsheetExportError::Kind::NoWorkbook, u"无法创建工作簿"_s);
    // One format serves every cell, titles included.
    format_set_font_size(m_workbook->format, 10);
    format_set_font_name(m_workbook->format, "宋体");
    format_set_border(m_workbook->format, LXW_BORDER_THIN);
}

SpreadsheetWriter::~SpreadsheetWriter() = default;

qint64 SpreadsheetWriter::write(const SpreadsheetColumnSet& columns, const SpreadsheetRowSource& rows)
{
    // A second call, or a call after a failure (discard nulls workbook), is refused.
    if (!m_workbook->workbook || m_workbook->done)
        FailWrite(u"工作簿已写过"_s);
    try {
        return writeAll(columns, rows);
    } catch (...) {
        // Any exception, including one from the row source, frees the workbook and removes the
        // temporary file before it is rethrown.
        m_workbook->discard();
        throw;
    }
}

qint64 SpreadsheetWriter::writeAll(const SpreadsheetColumnSet& columns, const SpreadsheetRowSource& rows)
{
    Workbook& book = *m_workbook;
    if (columns.isEmpty())
        FailWrite(u"没有要导出的列"_s);

    // Claimed with the usual permissions for a new file; the name is random, so it is free.
    QFile claim(book.temporaryPath);
    // NewOnly makes the open fail if the path already exists, so no existing file is ever taken
    // over.
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        FailWrite(claim.errorString());
    claim.close();

    // columns is not empty at this point, so size() - 1 is at least 0.
    const auto lastColumn = static_cast<lxw_col_t>(columns.size() - 1);
    auto writeCell = [&](lxw_row_t row, lxw_col_t column, const QString& text) {
        const lxw_error error =
            text.isEmpty()
                ? worksheet_write_blank(book.sheet, row, column, book.format)
                : worksheet_write_string(book.sheet, row, column, CellContent(text).toUtf8().constData(), book.format);
        if (error != LXW_NO_ERROR)
            FailWrite(EngineText(error));
    };

    for (lxw_col_t column = 0; column <= lastColumn; ++column)
        writeCell(0, column, columns.at(column).title);

    qint64 count = 0;
    QVariantList values;
    while (rows(values)) {
        // The limit is checked after the source returned true, so exactly kSpreadsheetMaxRows rows
        // fit and only one more row fails; row index = count, so data starts below the titles.
        if (count >= kSpreadsheetMaxRows)
            FailWrite(u"工作表最多容纳 %1 行"_s.arg(kSpreadsheetMaxRows));
        ++count;
        const auto row = static_cast<lxw_row_t>(count);
        for (lxw_col_t column = 0; column <= lastColumn; ++column) {
            // Missing trailing values become null, which gives blank cells; values beyond the
            // column set are ignored.
            const QVariant value = column < values.size() ? values.at(column) : QVariant();
            writeCell(row, column, SpreadsheetCellText(value, columns.at(column).kind, m_locale));
        }
        // Cleared so that a source which fills fewer values does not leave the previous row's
        // values behind.
        values.clear();
    }

    // workbook_close frees the workbook whatever its outcome.
    const lxw_error closed = workbook_close(book.workbook);
    // Set to null at once, so discard never frees the handle a second time.
    book.workbook = nullptr;
    if (closed != LXW_NO_ERROR)
        FailWrite(EngineText(closed));

    // On disk before it replaces anything, so a crash never leaves an empty workbook behind.
    QFile written(book.temporaryPath);
    // fsync needs a file descriptor, and a read-only open is enough to get one.
    if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0)
        FailWrite(written.errorString());
    written.close();

    // A link is followed, so the file it points to is replaced rather than the link itself.
    QString target = m_destination;
    const QFileInfo targetInfo(target);
    if (targetInfo.isSymLink())
        target = targetInfo.symLinkTarget();
    if (QFileInfo::exists(target))
        QFile::setPermissions(book.temporaryPath, QFile::permissions(target));
    // On POSIX, std::rename replaces an existing file in one step; on failure errno gives the
    // reason.
    if (std::rename(book.temporaryPathBytes.constData(), QFile::encodeName(target).constData()) != 0)
        FailWrite(QString::fromLocal8Bit(std::strerror(errno)));
    book.done = true;
    return count;
}
