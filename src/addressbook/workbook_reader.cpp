#include "addressbook/workbook_reader.h"

#include "addressbook/xls_cells.h"
#include "common/text.h"

#include <unzip.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

WorkbookReader::~WorkbookReader() = default;

QString PlainNumberText(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return u"0"_s;
    // 15 significant digits in scientific form, then the point moved by the exponent.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return {};
    const std::string_view text(buf, end - buf);
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9')
            digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The first digit stands for 10^exponent.
    std::string out;
    if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + '.' +
              digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

// workbook.xml and its relationships: a few kilobytes in any real workbook.
constexpr qint64 kMaxSmallPartBytes = 4LL * 1024 * 1024;

const QString kCorrupt = u"无法读取该工作簿：文件已损坏或不是 Excel 工作簿。"_s;
const QString kEncrypted = u"无法读取该工作簿：文件设有打开密码，请在 Excel 中取消密码后再导入。"_s;

QString TooLarge(const QString& what)
{
    return u"无法读取该工作簿：%1太大，超出了可以导入的范围。"_s.arg(what);
}

// Cells kept in row order with the text in one shared buffer, so a sheet of a million cells
// costs a few bytes per cell besides its text.
class CellTable
{
public:
    void add(int row, int column, QStringView text)
    {
        if (column > WorkbookReader::kKeptColumns)
            return;
        QStringView trimmed = text;
        while (!trimmed.isEmpty() && IsBlankCode(trimmed.front().unicode()))
            trimmed = trimmed.sliced(1);
        while (!trimmed.isEmpty() && IsBlankCode(trimmed.back().unicode()))
            trimmed.chop(1);
        if (trimmed.isEmpty())
            return;
        if (m_text.size() + trimmed.size() > WorkbookReader::kMaxSheetTextChars)
            throw WorkbookError(TooLarge(u"工作表"_s));
        if (!m_cells.empty() && Key(row, column) <= Key(m_cells.back().row, m_cells.back().column))
            m_sorted = false;
        m_cells.push_back({row, static_cast<quint16>(column), static_cast<quint32>(m_text.size()),
                           static_cast<quint32>(trimmed.size())});
        m_text.append(trimmed);
        m_lastRow = std::max(m_lastRow, row);
    }

    // Room for about this many characters of text, so the buffer is not copied as it grows.
    void reserve(qsizetype characters) { m_text.reserve(characters); }

    void finish()
    {
        if (!m_sorted) {
            // Later cells of the same place win, as when a sheet is read in order.
            std::stable_sort(m_cells.begin(), m_cells.end(),
                             [](const Cell& a, const Cell& b) { return Key(a.row, a.column) < Key(b.row, b.column); });
            m_sorted = true;
        }
    }

    QString text(int row, int column) const
    {
        const qint64 key = Key(row, column);
        auto it = std::upper_bound(m_cells.begin(), m_cells.end(), key,
                                   [](qint64 k, const Cell& c) { return k < Key(c.row, c.column); });
        if (it == m_cells.begin())
            return {};
        --it;
        if (Key(it->row, it->column) != key)
            return {};
        return m_text.mid(it->offset, it->length);
    }

    int lastRow() const { return m_lastRow; }

private:
    struct Cell
    {
        int row;
        quint16 column;
        quint32 offset;
        quint32 length;
    };
    static qint64 Key(int row, int column) { return (qint64(row) << 16) | column; }

    std::vector<Cell> m_cells;
    QString m_text;
    bool m_sorted = true;
    int m_lastRow = 0;
};

class TableWorkbook : public WorkbookReader
{
public:
    explicit TableWorkbook(CellTable table) : m_table(std::move(table)) { m_table.finish(); }
    QString cellText(int row, int column) const override { return m_table.text(row, column); }
    int lastRow() const override { return m_table.lastRow(); }

private:
    CellTable m_table;
};

// ---- .xls ----------------------------------------------------------------------------------

// The reader of binary workbooks runs as a program of its own (xls_cells.h): beside the
// program once installed, in the build tree for tests and tools.
QString& XlsReaderProgramForTesting()
{
    static QString program;
    return program;
}

QString XlsReaderProgram()
{
    if (!XlsReaderProgramForTesting().isEmpty())
        return XlsReaderProgramForTesting();
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u"/quillo-xls-reader"_s;
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(QUILLO_XLS_READER_BUILD_PATH);
}

// The records of xls_cells.h, read as they arrive and checked like any outside input: the
// child may have been taken over by the file it read.
class XlsRecords
{
public:
    // Takes the next bytes of the stream; true once the end record has been read.
    bool feed(QByteArrayView bytes)
    {
        m_pending.append(bytes);
        qsizetype at = 0;
        const auto have = [&](qsizetype n) { return m_pending.size() - at >= n; };
        while (!m_ended && have(1)) {
            const char kind = m_pending[at];
            if (kind == 'E') {
                if (!have(2))
                    break;
                m_status = quint8(m_pending[at + 1]);
                m_ended = true;
                at += 2;
                if (have(1) || m_status > quint8(XlsStatus::TooLarge))
                    throw WorkbookError(kCorrupt);
                break;
            }
            if (kind != 'I' && kind != 'F' && kind != 'T')
                throw WorkbookError(kCorrupt);
            constexpr qsizetype kPlace = 1 + 4 + 2;
            qsizetype size = kPlace + (kind == 'T' ? 4 : 8);
            if (!have(size))
                break;
            const quint32 row = read<quint32>(at + 1);
            const quint16 column = read<quint16>(at + 5);
            static_assert(kXlsKeptColumns == WorkbookReader::kKeptColumns);
            if (row >= 65536 || column >= kXlsKeptColumns)
                throw WorkbookError(kCorrupt);
            QString text;
            if (kind == 'I') {
                text = QString::number(read<qint64>(at + kPlace));
            } else if (kind == 'F') {
                text = PlainNumberText(read<double>(at + kPlace));
            } else {
                const quint32 length = read<quint32>(at + kPlace);
                // A cell of the format holds at most 32,767 UTF-16 units, 3 bytes each in UTF-8.
                if (length > 3 * quint32(WorkbookReader::kMaxCellChars))
                    throw WorkbookError(kCorrupt);
                if (!have(size + length))
                    break;
                const QByteArrayView utf8(m_pending.constData() + at + size, length);
                text = QString::fromUtf8(utf8);
                size += length;
                // The reader writes C strings: a NUL is a reader gone wrong.
                if (utf8.contains('\0') || text.size() > WorkbookReader::kMaxCellChars)
                    throw WorkbookError(kCorrupt);
            }
            m_table.add(int(row) + 1, column + 1, text);
            at += size;
        }
        m_pending.remove(0, at);
        return m_ended;
    }

    CellTable takeTable()
    {
        switch (XlsStatus(m_status)) {
        case XlsStatus::Ok:
            return std::move(m_table);
        case XlsStatus::Encrypted:
            throw WorkbookError(kEncrypted);
        case XlsStatus::TooLarge:
            throw WorkbookError(TooLarge(u"工作表"_s));
        case XlsStatus::Corrupt:
            break;
        }
        throw WorkbookError(kCorrupt);
    }

private:
    template <typename T> T read(qsizetype at) const
    {
        // Byte by byte: the compiler cannot see that `have` checked the size first.
        T value;
        auto* bytes = reinterpret_cast<unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            bytes[i] = static_cast<unsigned char>(m_pending.at(at + qsizetype(i)));
        return value;
    }

    QByteArray m_pending;
    CellTable m_table;
    quint8 m_status = quint8(XlsStatus::Corrupt);
    bool m_ended = false;
};

std::unique_ptr<WorkbookReader> OpenXls(const QString& path)
{
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(XlsReaderProgram(), {path});
    if (!child.waitForStarted())
        throw WorkbookError(u"无法读取 .xls 工作簿：缺少读取组件 quillo-xls-reader，请重新安装程序。"_s);
    // However the reading ends, the reader is not left running.
    const auto stop = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    });
    // A reader that says nothing for this long is stuck in the file.
    constexpr int kSilenceMs = 120'000;
    XlsRecords records;
    bool ended = false;
    while (!ended) {
        const bool more = child.waitForReadyRead(kSilenceMs);
        ended = records.feed(child.readAll());
        if (!more)
            break;
    }
    if (ended && child.state() != QProcess::NotRunning)
        child.waitForFinished(kSilenceMs);
    // A reader that crashed is a file that could not be read, whatever it wrote before.
    if (!ended || child.state() != QProcess::NotRunning || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

// ---- .xlsx ---------------------------------------------------------------------------------

class Zip
{
public:
    explicit Zip(const QString& path)
    {
        m_zip = unzOpen64(QFile::encodeName(path).constData());
        if (!m_zip)
            throw WorkbookError(kCorrupt);
    }
    ~Zip()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool has(const QString& name) { return unzLocateFile(m_zip, name.toUtf8().constData(), 0) == UNZ_OK; }

    // The inflated entry, read in pieces and given up once it passes `limit`.
    QByteArray read(const QString& name, qint64 limit, const QString& what)
    {
        if (!has(name))
            throw WorkbookError(kCorrupt);
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw WorkbookError(kCorrupt);
        if (info.flag & 1)
            throw WorkbookError(kEncrypted);
        if (info.uncompressed_size > quint64(limit))
            throw WorkbookError(TooLarge(what));
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw WorkbookError(kCorrupt);
        QByteArray data;
        data.reserve(qsizetype(info.uncompressed_size));
        char chunk[65536];
        for (;;) {
            const int n = unzReadCurrentFile(m_zip, chunk, sizeof chunk);
            if (n < 0) {
                unzCloseCurrentFile(m_zip);
                throw WorkbookError(kCorrupt);
            }
            if (n == 0)
                break;
            if (data.size() + n > limit) {
                unzCloseCurrentFile(m_zip);
                throw WorkbookError(TooLarge(what));
            }
            data.append(chunk, n);
        }
        if (unzCloseCurrentFile(m_zip) != UNZ_OK) // CRC mismatch
            throw WorkbookError(kCorrupt);
        return data;
    }

private:
    unzFile m_zip = nullptr;
};

// "xl/worksheets/sheet1.xml" relative to "xl/workbook.xml" and the like.
QString ResolvePart(const QString& base, const QString& target)
{
    if (target.startsWith(u'/'))
        return target.mid(1);
    QStringList parts = base.split(u'/');
    parts.removeLast();
    for (const QString& piece : target.split(u'/')) {
        if (piece == u".."_s) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (piece != u"."_s && !piece.isEmpty()) {
            parts.append(piece);
        }
    }
    return parts.join(u'/');
}

void FailOnXmlError(const QXmlStreamReader& xml)
{
    if (xml.hasError())
        throw WorkbookError(kCorrupt);
}

struct WorkbookParts
{
    QString sheet;
    QString sharedStrings;
    QString styles;
    bool date1904 = false;
};

WorkbookParts FindParts(Zip& zip)
{
    WorkbookParts parts;
    const QString workbookPath = u"xl/workbook.xml"_s;
    if (!zip.has(workbookPath))
        throw WorkbookError(kCorrupt);
    QString firstSheetRel;
    {
        QXmlStreamReader xml(zip.read(workbookPath, kMaxSmallPartBytes, u"工作簿目录"_s));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"workbookPr"_s) {
                const auto v = xml.attributes().value(u"date1904"_s);
                parts.date1904 = v == u"1"_s || v == u"true"_s;
            } else if (xml.name() == u"sheet"_s && firstSheetRel.isEmpty()) {
                // r:id, whatever prefix the writer chose for the relationships namespace
                for (const auto& a : xml.attributes())
                    if (a.name() == u"id"_s && !a.prefix().isEmpty())
                        firstSheetRel = a.value().toString();
            }
        }
        FailOnXmlError(xml);
    }
    const QString relsPath = u"xl/_rels/workbook.xml.rels"_s;
    if (!firstSheetRel.isEmpty() && zip.has(relsPath)) {
        QXmlStreamReader xml(zip.read(relsPath, kMaxSmallPartBytes, u"工作簿目录"_s));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"Relationship"_s)
                continue;
            const auto attrs = xml.attributes();
            const QString type = attrs.value(u"Type"_s).toString();
            const QString target = ResolvePart(workbookPath, attrs.value(u"Target"_s).toString());
            if (attrs.value(u"Id"_s) == firstSheetRel)
                parts.sheet = target;
            else if (type.endsWith(u"/sharedStrings"_s))
                parts.sharedStrings = target;
            else if (type.endsWith(u"/styles"_s))
                parts.styles = target;
        }
        FailOnXmlError(xml);
    }
    if (parts.sheet.isEmpty())
        parts.sheet = u"xl/worksheets/sheet1.xml"_s;
    if (parts.sharedStrings.isEmpty() && zip.has(u"xl/sharedStrings.xml"_s))
        parts.sharedStrings = u"xl/sharedStrings.xml"_s;
    if (parts.styles.isEmpty() && zip.has(u"xl/styles.xml"_s))
        parts.styles = u"xl/styles.xml"_s;
    return parts;
}

// The text of an <si> or <is> element: its <t> runs, phonetic runs (<rPh>) left out.
QString ReadRichText(QXmlStreamReader& xml)
{
    QString text;
    const QString end = xml.name().toString();
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh"_s)
                ++phonetic;
            else if (xml.name() == u"t"_s && phonetic == 0) {
                text += xml.readElementText();
                if (text.size() > WorkbookReader::kMaxCellChars)
                    throw WorkbookError(TooLarge(u"单元格内容"_s));
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh"_s)
                --phonetic;
            else if (xml.name() == end)
                break;
        }
    }
    return text;
}

bool ScanSharedStringsFast(const QByteArray& xml, QStringList& strings);

QStringList ReadSharedStrings(Zip& zip, const QString& part)
{
    QStringList strings;
    if (part.isEmpty() || !zip.has(part))
        return strings;
    const QByteArray bytes = zip.read(part, WorkbookReader::kMaxSharedStringsBytes, u"共享文本"_s);
    if (ScanSharedStringsFast(bytes, strings))
        return strings;
    strings.clear();
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si"_s)
            strings.append(ReadRichText(xml));
    }
    FailOnXmlError(xml);
    return strings;
}

bool IsDateFormatCode(const QString& code)
{
    bool quoted = false;
    int bracket = 0;
    for (QChar ch : code) {
        if (ch == u'"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (ch == u'[')
            ++bracket;
        else if (ch == u']')
            bracket = std::max(0, bracket - 1);
        else if (bracket == 0) {
            const char16_t c = ch.toLower().unicode();
            if (c == u'y' || c == u'd' || c == u'h' || c == u's' || c == u'm' || ch == u'年' || ch == u'月' ||
                ch == u'日')
                return true;
        }
    }
    return false;
}

bool IsBuiltInDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Which cell styles (the s attribute) show their number as a date or time.
QList<bool> ReadDateStyles(Zip& zip, const QString& part)
{
    QList<bool> dateStyles;
    if (part.isEmpty() || !zip.has(part))
        return dateStyles;
    QXmlStreamReader xml(zip.read(part, WorkbookReader::kMaxSharedStringsBytes, u"样式"_s));
    QHash<int, bool> customDate;
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"numFmt"_s) {
                customDate.insert(xml.attributes().value(u"numFmtId"_s).toInt(),
                                  IsDateFormatCode(xml.attributes().value(u"formatCode"_s).toString()));
            } else if (xml.name() == u"cellXfs"_s) {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == u"xf"_s) {
                const int id = xml.attributes().value(u"numFmtId"_s).toInt();
                dateStyles.append(customDate.contains(id) ? customDate.value(id) : IsBuiltInDateFormat(id));
            }
        } else if (xml.isEndElement() && xml.name() == u"cellXfs"_s) {
            inCellXfs = false;
        }
    }
    FailOnXmlError(xml);
    return dateStyles;
}

QString DateText(double serial, bool date1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return PlainNumberText(serial);
    const qint64 days = qint64(std::floor(serial));
    const qint64 seconds = qint64(std::llround((serial - double(days)) * 86400.0));
    QDate base = date1904 ? QDate(1904, 1, 1) : (days < 61 ? QDate(1899, 12, 31) : QDate(1899, 12, 30));
    const QDate date = base.addDays(days);
    const QTime time = QTime(0, 0).addSecs(int(std::min<qint64>(seconds, 86399)));
    if (days == 0 && !date1904)
        return time.toString(u"HH:mm:ss"_s);
    if (seconds == 0)
        return date.toString(u"yyyy-MM-dd"_s);
    return date.toString(u"yyyy-MM-dd"_s) + u' ' + time.toString(u"HH:mm:ss"_s);
}

// "BC12" -> row 12, column 55; false for a malformed reference.
bool ParseCellReference(QStringView ref, int& row, int& column)
{
    qsizetype i = 0;
    qint64 col = 0;
    while (i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z') {
        col = col * 26 + (ref[i].unicode() - u'A' + 1);
        if (col > WorkbookReader::kMaxColumns)
            return false;
        ++i;
    }
    qint64 r = 0;
    const qsizetype digitsFrom = i;
    while (i < ref.size() && ref[i] >= u'0' && ref[i] <= u'9') {
        r = r * 10 + (ref[i].unicode() - u'0');
        if (r > WorkbookReader::kMaxRows)
            return false;
        ++i;
    }
    if (i != ref.size() || col == 0 || i == digitsFrom || r == 0)
        return false;
    row = int(r);
    column = int(col);
    return true;
}

enum class CellType { Number, Shared, Text, Boolean, IsoDate };

CellType CellTypeOf(QStringView t)
{
    if (t == u"s")
        return CellType::Shared;
    if (t == u"inlineStr" || t == u"str" || t == u"e")
        return CellType::Text;
    if (t == u"b")
        return CellType::Boolean;
    if (t == u"d")
        return CellType::IsoDate;
    return CellType::Number;
}

// What both sheet scanners share: the strings, styles and the table cells go into.
struct SheetContext
{
    const QStringList& shared;
    const QList<bool>& dateStyles;
    bool date1904 = false;
    CellTable& table;
    int row = 0;
    int column = 0;

    // <row r="...">; an empty reference is the row after the last.
    void startRow(QStringView r)
    {
        if (!r.isEmpty()) {
            bool ok = false;
            const int number = r.toInt(&ok);
            if (!ok || number < 1 || number > WorkbookReader::kMaxRows)
                throw WorkbookError(kCorrupt);
            row = number;
        } else if (++row > WorkbookReader::kMaxRows) {
            throw WorkbookError(kCorrupt);
        }
        column = 0;
    }

    // <c r="...">; an empty reference is the cell after the last.
    void startCell(QStringView ref)
    {
        if (!ref.isEmpty()) {
            int refRow = 0;
            if (!ParseCellReference(ref, refRow, column))
                throw WorkbookError(kCorrupt);
            if (row == 0)
                row = refRow;
        } else if (++column > WorkbookReader::kMaxColumns) {
            throw WorkbookError(kCorrupt);
        }
        if (row == 0)
            throw WorkbookError(kCorrupt);
    }

    void addValue(CellType type, int style, QStringView value)
    {
        if (value.size() > WorkbookReader::kMaxCellChars)
            throw WorkbookError(TooLarge(u"单元格内容"_s));
        switch (type) {
        case CellType::Shared: {
            bool ok = false;
            const int index = value.toInt(&ok);
            if (!ok || index < 0 || index >= shared.size())
                throw WorkbookError(kCorrupt);
            table.add(row, column, shared.at(index));
            break;
        }
        case CellType::Text:
            table.add(row, column, value);
            break;
        case CellType::Boolean:
            table.add(row, column, Trim(value) == u"1"_s ? u"TRUE"_s : u"FALSE"_s);
            break;
        case CellType::IsoDate:
            table.add(row, column, value.left(10));
            break;
        case CellType::Number: {
            bool ok = false;
            const double number = Trim(value).toDouble(&ok);
            if (!ok)
                throw WorkbookError(kCorrupt);
            const bool isDate = style >= 0 && style < dateStyles.size() && dateStyles.at(style);
            table.add(row, column, isDate ? DateText(number, date1904) : PlainNumberText(number));
            break;
        }
        }
    }
};

// The sheet read with Qt's XML reader: any well-formed sheet, prefixes and all.
void ScanSheetXml(const QByteArray& sheetXml, SheetContext& sheet)
{
    QXmlStreamReader xml(sheetXml);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"row"_s) {
            sheet.startRow(xml.attributes().value(u"r"_s));
        } else if (xml.name() == u"c"_s) {
            const auto attrs = xml.attributes();
            sheet.startCell(attrs.value(u"r"_s));
            const CellType type = CellTypeOf(attrs.value(u"t"_s));
            const int style = attrs.value(u"s"_s).toInt();
            QString value;
            bool hasValue = false;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == u"c"_s)
                    break;
                if (!xml.isStartElement())
                    continue;
                if (xml.name() == u"v"_s) {
                    value = xml.readElementText();
                    hasValue = true;
                } else if (xml.name() == u"is"_s) {
                    value = ReadRichText(xml);
                    hasValue = true;
                } else {
                    xml.skipCurrentElement(); // formula text and extensions
                }
            }
            if (hasValue)
                sheet.addValue(type, style, value);
        }
    }
    FailOnXmlError(xml);
}

// The fast path: the plain form spreadsheet programs write - <row>, <c> with <v>, <f> or
// <is><t>, <sst> of <si> items, the five named entities and character references - scanned
// as bytes. Anything
// else (a namespace prefix, a comment, CDATA, another element) makes it give up, returning
// false, and the sheet is read again by ScanSheetXml.
class FastSheetScanner
{
public:
    FastSheetScanner(const QByteArray& xml, SheetContext* sheet)
        : m_p(xml.constData()), m_end(xml.constData() + xml.size()), m_sheet(sheet)
    {
    }

    // The shared strings part: <sst> of <si> items, each read like an inline string.
    bool runSharedStrings(QStringList& strings)
    {
        const char* sst = find("<sst");
        if (!sst)
            return false;
        m_p = sst + 4;
        if (!skipTo('>'))
            return false;
        if (m_p[-2] == '/')
            return true; // <sst/>
        for (;;) {
            if (!skipTo('<'))
                return false;
            if (startsWith("/sst>"))
                return true;
            if (startsWith("si>")) {
                m_p += 3;
                QString text;
                if (!readInline(text, "/si>"))
                    return false;
                strings.append(text);
            } else if (startsWith("si/>")) {
                m_p += 4;
                strings.append(QString());
            } else {
                return false;
            }
        }
    }

    bool run()
    {
        const char* data = find("<sheetData");
        if (!data)
            return false;
        m_p = data + 10;
        if (!skipTo('>'))
            return false;
        if (m_p[-2] == '/')
            return true; // <sheetData/>
        for (;;) {
            if (!skipTo('<'))
                return false;
            if (startsWith("/sheetData>"))
                return true;
            if (startsWith("row") && isNameEnd(m_p[3])) {
                m_p += 3;
                if (!readAttributes())
                    return false;
                m_sheet->startRow(m_r);
            } else if (startsWith("/row>")) {
                m_p += 5;
            } else if (startsWith("c") && isNameEnd(m_p[1])) {
                ++m_p;
                if (!readCell())
                    return false;
            } else {
                return false;
            }
        }
    }

private:
    static bool isNameEnd(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n'; }

    bool startsWith(const char* text) const
    {
        const qsizetype n = qsizetype(strlen(text));
        return m_end - m_p >= n && memcmp(m_p, text, size_t(n)) == 0;
    }

    const char* find(const char* text) const
    {
        const char* at = static_cast<const char*>(memmem(m_p, size_t(m_end - m_p), text, strlen(text)));
        return at;
    }

    // Moves past the next `c`.
    bool skipTo(char c)
    {
        const void* at = memchr(m_p, c, size_t(m_end - m_p));
        if (!at)
            return false;
        m_p = static_cast<const char*>(at) + 1;
        return true;
    }

    // Attributes up to the end of the start tag; sets m_selfClosing. Only r, t and s are kept.
    bool readAttributes()
    {
        m_r.clear();
        m_t.clear();
        m_s = 0;
        m_selfClosing = false;
        for (;;) {
            while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
                ++m_p;
            if (m_p >= m_end)
                return false;
            if (*m_p == '>') {
                ++m_p;
                return true;
            }
            if (*m_p == '/' && m_p + 1 < m_end && m_p[1] == '>') {
                m_p += 2;
                m_selfClosing = true;
                return true;
            }
            const char* name = m_p;
            while (m_p < m_end && *m_p != '=' && *m_p != ' ' && *m_p != '>')
                ++m_p;
            if (m_p >= m_end || *m_p != '=' || m_p + 1 >= m_end)
                return false;
            const QByteArrayView attribute(name, m_p - name);
            const char quote = *++m_p;
            if (quote != '"' && quote != '\'')
                return false;
            const char* value = ++m_p;
            const void* close = memchr(m_p, quote, size_t(m_end - m_p));
            if (!close)
                return false;
            m_p = static_cast<const char*>(close) + 1;
            const QByteArrayView text(value, m_p - 1 - value);
            // Other attributes (xml:space, spans, ...) are passed over.
            if ((attribute == "r" || attribute == "t" || attribute == "s") && text.contains('&'))
                return false;
            if (attribute == "r")
                m_r = QString::fromLatin1(text);
            else if (attribute == "t")
                m_t = QString::fromLatin1(text);
            else if (attribute == "s")
                m_s = QString::fromLatin1(text).toInt();
        }
    }

    // Text up to "</name>", entities decoded; m_p goes past the end tag.
    bool readText(const char* endTag, QString& out)
    {
        const char* end = find(endTag);
        if (!end)
            return false;
        const QByteArrayView raw(m_p, end - m_p);
        m_p = end + strlen(endTag);
        if (raw.contains('<'))
            return false;
        if (!raw.contains('&')) {
            out += QString::fromUtf8(raw);
            return true;
        }
        qsizetype plain = 0; // start of the run of bytes before the next entity
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&')
                continue;
            out += QString::fromUtf8(raw.sliced(plain, i - plain));
            const qsizetype semi = raw.indexOf(';', i);
            if (semi < 0)
                return false;
            const QByteArrayView entity = raw.sliced(i + 1, semi - i - 1);
            if (entity == "lt")
                out += u'<';
            else if (entity == "gt")
                out += u'>';
            else if (entity == "amp")
                out += u'&';
            else if (entity == "quot")
                out += u'"';
            else if (entity == "apos")
                out += u'\'';
            else if (entity.startsWith('#')) {
                const bool hex = entity.startsWith("#x");
                uint code = 0;
                const auto digits = entity.sliced(hex ? 2 : 1);
                const auto [end, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
                if (ec != std::errc() || end != digits.data() + digits.size() || code == 0 || code > 0x10FFFF)
                    return false;
                if (QChar::requiresSurrogates(code)) {
                    out += QChar(QChar::highSurrogate(code));
                    out += QChar(QChar::lowSurrogate(code));
                } else {
                    out += QChar(char16_t(code));
                }
            } else {
                return false;
            }
            i = semi;
            plain = semi + 1;
        }
        out += QString::fromUtf8(raw.sliced(plain));
        return true;
    }

    bool readCell()
    {
        if (!readAttributes())
            return false;
        m_sheet->startCell(m_r);
        const CellType type = CellTypeOf(m_t);
        const int style = m_s;
        if (m_selfClosing)
            return true;
        QString value;
        bool hasValue = false;
        for (;;) {
            if (!skipTo('<'))
                return false;
            if (startsWith("/c>")) {
                m_p += 3;
                break;
            }
            if (startsWith("v>")) {
                m_p += 2;
                value.clear();
                if (!readText("</v>", value))
                    return false;
                hasValue = true;
            } else if (startsWith("v/>")) {
                m_p += 3;
            } else if (startsWith("f") && isNameEnd(m_p[1])) {
                ++m_p;
                if (!readAttributes())
                    return false;
                if (!m_selfClosing) {
                    const char* end = find("</f>");
                    if (!end)
                        return false;
                    m_p = end + 4;
                }
            } else if (startsWith("is>")) {
                m_p += 3;
                value.clear();
                if (!readInline(value))
                    return false;
                hasValue = true;
            } else {
                return false;
            }
        }
        if (hasValue)
            m_sheet->addValue(type, style, value);
        return true;
    }

    // <is> with <t> runs, optionally inside <r> runs (their <rPr> skipped); phonetic runs give up.
    bool readInline(QString& value, const char* endTag = "/is>")
    {
        for (;;) {
            if (!skipTo('<'))
                return false;
            if (startsWith(endTag)) {
                m_p += strlen(endTag);
                return true;
            }
            if (startsWith("t>")) {
                m_p += 2;
                if (!readText("</t>", value))
                    return false;
            } else if (startsWith("t/>")) {
                m_p += 3;
            } else if (startsWith("t ")) {
                m_p += 1;
                if (!readAttributes())
                    return false;
                if (!m_selfClosing && !readText("</t>", value))
                    return false;
            } else if (startsWith("r>") || startsWith("/r>")) {
                m_p += startsWith("r>") ? 2 : 3;
            } else if (startsWith("rPr>")) {
                const char* end = find("</rPr>");
                if (!end)
                    return false;
                m_p = end + 6;
            } else {
                return false;
            }
            if (value.size() > WorkbookReader::kMaxCellChars)
                throw WorkbookError(TooLarge(u"单元格内容"_s));
        }
    }

    const char* m_p;
    const char* m_end;
    SheetContext* m_sheet;
    QString m_r;
    QString m_t;
    int m_s = 0;
    bool m_selfClosing = false;
};

bool ScanSharedStringsFast(const QByteArray& xml, QStringList& strings)
{
    return FastSheetScanner(xml, nullptr).runSharedStrings(strings);
}

std::unique_ptr<WorkbookReader> OpenXlsx(const QString& path)
{
    Zip zip(path);
    const WorkbookParts parts = FindParts(zip);
    const QStringList shared = ReadSharedStrings(zip, parts.sharedStrings);
    const QList<bool> dateStyles = ReadDateStyles(zip, parts.styles);

    const QByteArray sheetXml = zip.read(parts.sheet, WorkbookReader::kMaxSheetPartBytes, u"工作表"_s);
    {
        CellTable table;
        table.reserve(sheetXml.size() / 8 + (shared.isEmpty() ? 0 : sheetXml.size() / 2));
        SheetContext sheet{shared, dateStyles, parts.date1904, table};
        if (FastSheetScanner(sheetXml, &sheet).run())
            return std::make_unique<TableWorkbook>(std::move(table));
    }
    CellTable table;
    SheetContext sheet{shared, dateStyles, parts.date1904, table};
    ScanSheetXml(sheetXml, sheet);
    return std::make_unique<TableWorkbook>(std::move(table));
}

} // namespace

std::unique_ptr<WorkbookReader> ReadXlsRecords(QByteArrayView bytes)
{
    XlsRecords records;
    if (!records.feed(bytes))
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

void SetXlsReaderProgramForTesting(const QString& program)
{
    XlsReaderProgramForTesting() = program;
}

std::unique_ptr<WorkbookReader> WorkbookReader::Open(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw WorkbookError(CannotOpenFileText(path));
    if (file.size() > kMaxFileBytes)
        throw WorkbookError(TooLarge(u"文件"_s));
    const QByteArray head = file.read(8);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // A compound file: a binary workbook, or an encrypted .xlsx wrapped in one.
        const QByteArray start = file.read(1024 * 1024);
        const QByteArray marker = QByteArray::fromRawData(reinterpret_cast<const char*>(u"EncryptedPackage"), 32);
        file.close();
        if (start.contains(marker))
            throw WorkbookError(kEncrypted);
        return OpenXls(path);
    }
    file.close();
    if (head.startsWith("PK\x03\x04"))
        return OpenXlsx(path);
    throw WorkbookError(kCorrupt);
}
