#include "addressbook/sheet_scanners.h"

#include <QDate>
#include <QIODevice>
#include <QTime>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

using namespace Qt::StringLiterals;

namespace workbook {

namespace {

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

// A row longer than this is not one spreadsheet programs write; the byte scanner leaves such a
// sheet to the XML reader rather than hold the row whole.
constexpr qsizetype kMaxUnfinishedRowBytes = 16 * 1024 * 1024;

bool IsNameEnd(char c)
{
    return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n';
}

// Where the last whole row of `xml` ends (after its </row>, or after a self-closed <row/>),
// looking only at the bytes from `from` on, which are new; 0 when there is none. A row found
// in the wrong place (a comment, a formula's text) makes the byte scanner give up, so the
// search need not understand the XML around it.
qsizetype RowsEnd(QByteArrayView xml, qsizetype from)
{
    // "</row>" may begin just before the new bytes.
    const qsizetype start = std::max<qsizetype>(0, from - 5);
    const QByteArrayView recent = xml.sliced(start);
    const qsizetype close = recent.lastIndexOf("</row>");
    for (qsizetype open = recent.lastIndexOf("<row"); open > close;) {
        if (open + 4 < recent.size() && IsNameEnd(recent[open + 4])) {
            const qsizetype tagEnd = recent.indexOf('>', open);
            if (tagEnd > 0 && recent[tagEnd - 1] == '/')
                return start + tagEnd + 1;
            break;
        }
        // (a negative start would search from the end again)
        open = open > 0 ? recent.lastIndexOf("<row", open - 1) : -1;
    }
    return close >= 0 ? start + close + 6 : 0;
}

// Bytes at hand, handed out as pieces of a given size.
class BufferSource : public SheetSource
{
public:
    BufferSource(QByteArrayView bytes, qsizetype pieceBytes) : m_bytes(bytes), m_pieceBytes(pieceBytes) {}
    qint64 sizeHint() const override { return m_bytes.size(); }
    void restart() override { m_at = 0; }

protected:
    QByteArrayView readPiece() override
    {
        const QByteArrayView piece = m_bytes.sliced(m_at, std::min(m_pieceBytes, m_bytes.size() - m_at));
        m_at += piece.size();
        return piece;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pieceBytes;
    qsizetype m_at = 0;
};

// A source as a device for Qt's XML reader, which then asks for the sheet as it reads. The
// source's error is kept here rather than thrown through the reader, and thrown once the
// reader is done with it.
class SourceDevice : public QIODevice
{
public:
    explicit SourceDevice(SheetSource& source) : m_source(source) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended && m_piece.isEmpty(); }

    // Reads what the XML reader left (the part's end is where its checksum is checked) and
    // throws the source's error, if any.
    void readToEnd()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if (!m_ended)
            while (!m_source.next().isEmpty()) {
            }
        m_ended = true;
        m_piece = {};
    }

protected:
    // Fills the request across pieces: Qt's reader loses text when a short read ends inside
    // a UTF-8 character.
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize) {
            if (m_piece.isEmpty()) {
                if (m_ended)
                    break;
                try {
                    m_piece = m_source.next();
                } catch (const WorkbookError&) {
                    // The reader sees the data end here (it would wait for more from a device
                    // not at its end), and readToEnd() throws.
                    m_error = std::current_exception();
                    m_piece = {};
                }
                m_ended = m_piece.isEmpty();
                continue;
            }
            const qsizetype n = qsizetype(std::min<qint64>(maxSize - done, m_piece.size()));
            memcpy(data + done, m_piece.data(), size_t(n));
            m_piece = m_piece.sliced(n);
            done += n;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SheetSource& m_source;
    QByteArrayView m_piece;
    bool m_ended = false;
    std::exception_ptr m_error;
};

// The fast path: the plain form spreadsheet programs write - <row>, <c> with <v>, <f> or
// <is><t>, <sst> of <si> items, the five named entities and character references - scanned
// as bytes. Anything else (a namespace prefix, a comment, CDATA, another element) makes it
// give up, and the sheet is read again by ScanSheetXml. A sheet comes in chunks that each end
// with a whole row; the scanner keeps where it is in the sheet between them.
class FastSheetScanner
{
public:
    enum class Fed { More, Done, Refused };

    explicit FastSheetScanner(SheetContext* sheet) : m_sheet(sheet) {}

    // The shared strings part: <sst> of <si> items, each read like an inline string.
    bool runSharedStrings(QByteArrayView xml, SharedStrings& strings)
    {
        setChunk(xml, true);
        const char* sst = find("<sst");
        if (!sst || !IsNameEnd(peek(sst + 4)) || !plainAround(m_p, sst, "si"))
            return false;
        m_p = sst + 4;
        if (!readAttributes())
            return false;
        if (m_selfClosing)
            return plainAround(m_p, m_end, "si");
        QString text;
        for (;;) {
            if (!skipTo('<'))
                return false;
            if (startsWith("/sst>"))
                return plainAround(m_p + 5, m_end, "si");
            if (startsWith("si>")) {
                m_p += 3;
                text.resize(0); // keeps its room for the next item
                if (!readInline(text, "/si>"))
                    return false;
                strings.append(text);
            } else if (startsWith("si/>")) {
                m_p += 4;
                strings.append({});
            } else {
                return false;
            }
        }
    }

    // The next chunk of the sheet: the first one from the part's start, each but the last
    // ending just after a row.
    Fed feed(QByteArrayView chunk, bool first, bool last)
    {
        setChunk(chunk, first);
        if (m_where == Where::Before) {
            const char* data = find("<sheetData");
            if (!data || !IsNameEnd(peek(data + 10)) || !plainAround(m_p, data, "row", "c"))
                return Fed::Refused;
            m_p = data + 10;
            if (!readAttributes())
                return Fed::Refused;
            m_where = m_selfClosing ? Where::After : Where::Inside;
        }
        while (m_where == Where::Inside) {
            if (!skipTo('<'))
                return last ? Fed::Refused : Fed::More;
            if (startsWith("/sheetData>")) {
                m_p += 11;
                m_where = Where::After;
            } else if (startsWith("row") && IsNameEnd(peek(m_p + 3))) {
                m_p += 3;
                if (!readAttributes())
                    return Fed::Refused;
                m_sheet->startRow(m_r);
            } else if (startsWith("/row>")) {
                m_p += 5;
            } else if (startsWith("c") && IsNameEnd(peek(m_p + 1))) {
                ++m_p;
                if (!readCell())
                    return Fed::Refused;
            } else {
                return Fed::Refused;
            }
        }
        if (!plainAround(m_p, m_end, "row", "c"))
            return Fed::Refused;
        return last ? Fed::Done : Fed::More;
    }

private:
    void setChunk(QByteArrayView chunk, bool first)
    {
        // An empty part may come as no pointer at all, which memchr and memmem must not get.
        static constexpr char kNothing = '\0';
        m_p = chunk.isNull() ? &kNothing : chunk.data();
        m_end = m_p + chunk.size();
        m_begin = first ? m_p : nullptr;
    }

    // The byte at `p`, or NUL past the chunk's end.
    char peek(const char* p) const { return p < m_end ? *p : '\0'; }

    // The bytes outside the part this scanner reads hold nothing the XML reader would take
    // differently: no element named `item` or `other` (any prefix), no comment, CDATA or
    // document type, and an XML declaration, if any, at the start and naming UTF-8.
    bool plainAround(const char* from, const char* to, QByteArrayView item, QByteArrayView other = {}) const
    {
        const char* start = m_begin;
        if (start && m_end - start >= 3 && memcmp(start, "\xEF\xBB\xBF", 3) == 0)
            start += 3;
        for (const char* p = from; p < to; ++p) {
            if (*p != '<')
                continue;
            const char* name = p + 1;
            if (name < to && *name == '?') {
                if (p != start || !declaresUtf8(name, to))
                    return false;
                continue;
            }
            if (name < to && *name == '!')
                return false;
            if (name < to && *name == '/')
                ++name;
            const char* nameEnd = name;
            while (nameEnd < to && !IsNameEnd(*nameEnd))
                ++nameEnd;
            QByteArrayView local(name, nameEnd - name);
            if (const qsizetype colon = local.lastIndexOf(':'); colon >= 0)
                local = local.sliced(colon + 1);
            if (local == item || (!other.isEmpty() && local == other))
                return false;
        }
        return true;
    }

    // <?xml ... ?> with no encoding or UTF-8.
    static bool declaresUtf8(const char* from, const char* to)
    {
        const QByteArrayView rest(from, to - from);
        const qsizetype close = rest.indexOf("?>");
        if (close < 0)
            return false;
        const QByteArrayView declaration = rest.first(close);
        const qsizetype at = declaration.indexOf("encoding");
        if (at < 0)
            return true;
        const QByteArrayView value = declaration.sliced(at + 8);
        return value.contains("\"UTF-8\"") || value.contains("'UTF-8'") || value.contains("\"utf-8\"") ||
               value.contains("'utf-8'");
    }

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
            // The XML reader decodes entities and turns blanks of attribute values into spaces.
            if ((attribute == "r" || attribute == "t" || attribute == "s") &&
                std::any_of(text.begin(), text.end(), [](char c) { return c == '&' || (c >= 0 && c < ' '); }))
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
        // The XML reader turns line ends into \n.
        if (raw.contains('<') || raw.contains('\r'))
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
            } else if (startsWith("f") && IsNameEnd(peek(m_p + 1))) {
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

    enum class Where { Before, Inside, After }; // the sheetData element

    // m_begin is the part's first byte, in its first chunk only.
    const char* m_begin = nullptr;
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    SheetContext* m_sheet;
    Where m_where = Where::Before;
    QString m_r;
    QString m_t;
    int m_s = 0;
    bool m_selfClosing = false;
};

} // namespace

QByteArrayView SheetSource::next()
{
    try {
        return readPiece();
    } catch (const WorkbookError&) {
        m_failed = true;
        throw;
    }
}

void SheetContext::startRow(QStringView r)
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

void SheetContext::startCell(QStringView ref)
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

void SheetContext::addValue(CellType type, int style, QStringView value)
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
            else if (xml.name() == u"rPr"_s)
                xml.skipCurrentElement(); // run properties, no text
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

void FailOnXmlError(const QXmlStreamReader& xml)
{
    if (xml.hasError())
        throw WorkbookError(kCorrupt);
}

// Any well-formed sheet, prefixes and all.
void ScanSheetXml(SheetSource& source, SheetContext& sheet)
{
    SourceDevice device(source);
    QXmlStreamReader xml(&device);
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
    // A damaged or oversized part says so before any fault of its XML.
    device.readToEnd();
    FailOnXmlError(xml);
}

bool ScanSheetFast(SheetSource& source, SheetContext& sheet)
{
    FastSheetScanner scanner(&sheet);
    QByteArray pending; // the unfinished row, then the next piece after it
    bool first = true;
    for (;;) {
        const QByteArrayView piece = source.next();
        const bool last = piece.isEmpty();
        const qsizetype searchFrom = pending.size();
        pending.append(piece);
        const qsizetype end = last ? pending.size() : RowsEnd(pending, searchFrom);
        if (end == 0 && !last) {
            if (pending.size() > kMaxUnfinishedRowBytes)
                return false;
            continue;
        }
        switch (scanner.feed(QByteArrayView(pending).first(end), first, last)) {
        case FastSheetScanner::Fed::Refused:
            return false;
        case FastSheetScanner::Fed::Done:
            return true;
        case FastSheetScanner::Fed::More:
            break;
        }
        first = false;
        pending.remove(0, end);
    }
}

bool ScanSheetFast(QByteArrayView sheetXml, SheetContext& sheet, qsizetype pieceBytes)
{
    BufferSource source(sheetXml, pieceBytes);
    return ScanSheetFast(source, sheet);
}

void ScanSheetXml(QByteArrayView sheetXml, SheetContext& sheet, qsizetype pieceBytes)
{
    BufferSource source(sheetXml, pieceBytes);
    ScanSheetXml(source, sheet);
}

CellTable ReadSheetCells(SheetSource& source, const SharedStrings& shared, const QList<bool>& dateStyles, bool date1904)
{
    const qint64 size = source.sizeHint();
    try {
        CellTable table;
        // A cell takes at least 16 bytes of XML (<c><v>1</v></c>).
        table.reserve(size / 8 + (shared.isEmpty() ? 0 : size / 2), size / 16);
        SheetContext sheet{shared, dateStyles, date1904, table};
        if (ScanSheetFast(source, sheet))
            return table;
    } catch (const WorkbookError&) {
        if (source.failed())
            throw;
        // The XML reader has the last word: it throws again if the sheet is really corrupt.
    }
    // The cells of the refused pass are dropped with their table, so none is counted twice.
    source.restart();
    CellTable table;
    SheetContext sheet{shared, dateStyles, date1904, table};
    ScanSheetXml(source, sheet);
    return table;
}

CellTable ReadSheetCells(QByteArrayView sheetXml, const SharedStrings& shared, const QList<bool>& dateStyles,
                         bool date1904, qsizetype pieceBytes)
{
    BufferSource source(sheetXml, pieceBytes);
    return ReadSheetCells(source, shared, dateStyles, date1904);
}

bool ScanSharedStringsFast(const QByteArray& xml, SharedStrings& strings)
{
    return FastSheetScanner(nullptr).runSharedStrings(xml, strings);
}

SharedStrings ScanSharedStringsXml(const QByteArray& bytes)
{
    SharedStrings strings;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si"_s)
            strings.append(ReadRichText(xml));
    }
    FailOnXmlError(xml);
    return strings;
}

SharedStrings ReadSharedStringItems(const QByteArray& bytes)
{
    try {
        SharedStrings strings;
        if (ScanSharedStringsFast(bytes, strings))
            return strings;
    } catch (const WorkbookError&) {
        // As for the sheet: the XML reader decides.
    }
    return ScanSharedStringsXml(bytes);
}

} // namespace workbook
