/*
 * Reads an .xlsx back for the tests. Read opens the container with ZipArchive, finds the first
 * sheet through workbook.xml and its relationships, loads the shared strings and the styles, then
 * walks the sheet's cells into a Sheet keyed by reference. A failure does not throw: Read returns
 * the Sheet with error set, alongside whatever was gathered before it. ZipArchive indexes the
 * central directory once, and read() then inflates and CRC-checks one entry at a time.
 */
#pragma once

// Reads a written .xlsx back on its own - the zip container with zlib, the parts with an XML
// reader - so the export's tests check the file a spreadsheet program would see rather than
// the writer's own idea of it. (The unzip wrapper library cannot share a process with the
// workbook writer: both bring functions of the same names from different zip libraries.)

#include <zlib.h>

#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>

namespace XlsxReader {

using namespace Qt::StringLiterals;

struct Style
{
    QString fontName;
    QString fontSize;
    // Always four entries in this order once read by ReadStyles. An empty entry means no line.
    QStringList borders; // left, right, top, bottom line styles; empty text = none
};

struct Cell
{
    QString text;
    QString type; // the "t" attribute: "inlineStr", "s", "str", "n", "b" or empty
    bool hasFormula = false;
    bool hasValue = false;
    // Index into Sheet::cellStyles. It is 0 when the cell has no "s" attribute.
    int style = 0;
};

// maxRow and maxColumn come from the highest references among the cells found, not from the
// dimension text.
struct Sheet
{
    QString dimension;
    QHash<QString, Cell> cells; // by reference, e.g. "B3"
    QList<Style> cellStyles;    // by style index
    int maxRow = 0;
    int maxColumn = 0;
    // Also set for broken sheet XML or when no cell styles were found. In those cases the cells
    // parsed so far are kept.
    QString error; // set when the file is no readable workbook

    // Looks the cell up by its built reference, such as "B3". It returns null when the sheet has
    // no such cell, and the pointer refers into `cells`.
    const Cell* cell(int row, int column) const; // from 1
    // The cell's style index must lie within cellStyles.
    const Style& styleOf(const Cell& cell) const { return cellStyles.at(cell.style); }
};

// Counts in base 26 with no zero digit: 1 gives A, 26 gives Z, 27 gives AA. For 28, (27 % 26)
// gives B, then n becomes 1, which gives A in front: "AB". A value of 0 or less gives an empty
// name.
inline QString ColumnName(int column)
{
    QString name;
    for (int n = column; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + (n - 1) % 26));
    return name;
}

inline const Cell* Sheet::cell(int row, int column) const
{
    // Matching is by exact string, so a file whose references differ in case or form will not be
    // found.
    const auto it = cells.constFind(ColumnName(column) + QString::number(row));
    return it == cells.constEnd() ? nullptr : &*it;
}

// The stored files of a zip archive: its central directory, then each entry's data.
class ZipArchive
{
public:
    // Reads the whole file. If it cannot be opened, or no end record leads to a readable
    // directory, the archive stays invalid.
    explicit ZipArchive(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        m_data = file.readAll();
        // The end record lies in the last 22 bytes plus a comment of at most 64 KiB.
        for (qsizetype at = m_data.size() - 22; at >= 0 && at >= m_data.size() - 22 - 65535; --at) {
            if (u32(at) != 0x06054b50)
                continue;
            // The end record gives the directory's offset at +16 and its entry count at +10.
            qsizetype entry = u32(at + 16);
            for (int n = u16(at + 10); n > 0; --n) {
                // A directory running past the data, or an entry without the central header
                // signature, ends the constructor with the archive still invalid.
                if (entry + 46 > m_data.size() || u32(entry) != 0x02014b50)
                    return;
                const int nameLength = u16(entry + 28);
                const QString name = QString::fromUtf8(m_data.mid(entry + 46, nameLength));
                // Keeps the method, CRC, packed size, plain size and local header offset, in
                // Entry's field order.
                m_entries.insert(name,
                                 {u16(entry + 10), u32(entry + 16), u32(entry + 20), u32(entry + 24), u32(entry + 42)});
                // The next entry follows the 46 fixed bytes, the name, the extra field and the
                // comment.
                entry += 46 + nameLength + u16(entry + 30) + u16(entry + 32);
            }
            // Only the first end record found from the back is used.
            m_valid = true;
            return;
        }
    }

    bool isValid() const { return m_valid; }

    // Returns nullopt for an unknown name, a missing local header, an unsupported method, a failed
    // inflate, a wrong size or a CRC mismatch.
    std::optional<QByteArray> read(const QString& name) const
    {
        const auto it = m_entries.constFind(name);
        if (it == m_entries.constEnd() || u32(it->localOffset) != 0x04034b50)
            return std::nullopt;
        // Data starts after the 30-byte local header and the local name and extra field, whose
        // lengths are read there and can differ from the directory's.
        const qsizetype start = it->localOffset + 30 + u16(it->localOffset + 26) + u16(it->localOffset + 28);
        const QByteArray packed = m_data.mid(start, it->packedSize);
        QByteArray plain;
        if (it->method == 0) {
            plain = packed;
        } else if (it->method == 8) {
            // The output is sized to the declared plain size. The single Z_FINISH call must end
            // the stream having produced exactly that many bytes.
            plain.resize(it->size);
            z_stream stream{};
            // Negative window bits select raw deflate without a zlib header, which is how zip
            // stores data.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return std::nullopt;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
            stream.avail_in = uInt(packed.size());
            stream.next_out = reinterpret_cast<Bytef*>(plain.data());
            stream.avail_out = uInt(plain.size());
            const int status = inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            if (status != Z_STREAM_END || stream.total_out != it->size)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(plain.constData()), uInt(plain.size()));
        if (crc != it->crc)
            return std::nullopt;
        return plain;
    }

private:
    struct Entry
    {
        quint32 method, crc, packedSize, size, localOffset;
    };

    // Reads little-endian. Reads out of range give 0, so a truncated file fails the signature
    // checks instead of reading past the buffer.
    quint32 u16(qsizetype at) const
    {
        if (at < 0 || at + 2 > m_data.size())
            return 0;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + at);
        return p[0] | (p[1] << 8);
    }
    quint32 u32(qsizetype at) const
    {
        if (at < 0 || at + 4 > m_data.size())
            return 0;
        return u16(at) | (u16(at + 2) << 16);
    }

    QByteArray m_data;
    QHash<QString, Entry> m_entries;
    bool m_valid = false;
};

// The text of an element that holds <t> runs (a shared string or an inline string), with
// the "_xHHHH_" escapes decoded as a spreadsheet program decodes them.
inline QString ReadRuns(QXmlStreamReader& xml)
{
    // Depth 1 stands for the element the caller is in. The loop returns once its end tag is
    // consumed, and <t> runs inside nested elements such as <r> are concatenated.
    QString text;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"t")
                text += xml.readElementText();
            else if (xml.name() == u"rPh") // phonetic hints are no part of the text
                xml.skipCurrentElement();
            else
                ++depth;
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    QString decoded;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs seven characters from i. For example "_x0041_" becomes the character with code
        // 0x41, and i skips past it. Non-hex digits leave the text as it stands.
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                decoded += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

// Each <si> becomes one entry, so its position is the number an "s" cell's value refers to.
inline QStringList ReadSharedStrings(const QByteArray& data)
{
    QStringList strings;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si")
            strings.append(ReadRuns(xml));
    }
    return strings;
}

// Fonts and borders are collected in document order, and each cellXfs <xf> is resolved through its
// fontId and borderId. The <xf> entries of other sections are ignored because `section` is set
// only for these three. An out-of-range id gives an empty font or four empty borders.
inline QList<Style> ReadStyles(const QByteArray& data)
{
    struct Font
    {
        QString name, size;
    };
    QList<Font> fonts;
    QList<QStringList> borders;
    QList<Style> styles;
    QXmlStreamReader xml(data);
    QString section;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && (xml.name() == u"fonts" || xml.name() == u"borders" || xml.name() == u"cellXfs"))
                section.clear();
            continue;
        }
        const auto name = xml.name();
        if (name == u"fonts" || name == u"borders" || name == u"cellXfs") {
            section = name.toString();
        } else if (section == u"fonts" && name == u"font") {
            fonts.append(Font{});
        } else if (section == u"fonts" && name == u"name") {
            fonts.last().name = xml.attributes().value(u"val"_s).toString();
        } else if (section == u"fonts" && name == u"sz") {
            fonts.last().size = xml.attributes().value(u"val"_s).toString();
        } else if (section == u"borders" && name == u"border") {
            borders.append(QStringList(4));
        } else if (section == u"borders" && !borders.isEmpty()) {
            // Only left, right, top and bottom are kept, and others such as diagonal are ignored.
            // A side without a style attribute stays empty.
            const int side = QStringList{u"left"_s, u"right"_s, u"top"_s, u"bottom"_s}.indexOf(name.toString());
            if (side >= 0)
                borders.last()[side] = xml.attributes().value(u"style"_s).toString();
        } else if (section == u"cellXfs" && name == u"xf") {
            const int font = xml.attributes().value(u"fontId"_s).toInt();
            const int border = xml.attributes().value(u"borderId"_s).toInt();
            Style style;
            if (font < fonts.size())
                style = {fonts[font].name, fonts[font].size, {}};
            style.borders = border < borders.size() ? borders[border] : QStringList(4);
            styles.append(style);
        }
    }
    return styles;
}

// Leading letters give the column and the rest gives the row. For example "AB12" gives column 1 ×
// 26 + 2 = 28 and row 12.
inline void ParseReference(const QString& reference, int& row, int& column)
{
    column = 0;
    qsizetype i = 0;
    for (; i < reference.size() && reference[i].isLetter(); ++i)
        column = column * 26 + (reference[i].toUpper().unicode() - u'A' + 1);
    row = QStringView(reference).mid(i).toInt();
}

// The first worksheet of the workbook at `path`.
inline Sheet Read(const QString& path)
{
    Sheet sheet;
    const ZipArchive zip(path);
    if (!zip.isValid()) {
        sheet.error = u"not a zip file"_s;
        return sheet;
    }
    // The first sheet named in the workbook, through the workbook's relationships.
    const auto workbook = zip.read(u"xl/workbook.xml"_s);
    const auto relations = zip.read(u"xl/_rels/workbook.xml.rels"_s);
    if (!workbook || !relations) {
        sheet.error = u"no workbook part"_s;
        return sheet;
    }
    QString firstSheetId;
    // Stops at the first <sheet>, taking its relationship id.
    for (QXmlStreamReader xml(*workbook); !xml.atEnd() && firstSheetId.isEmpty();) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"sheet")
            firstSheetId = xml.attributes()
                               .value(u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s, u"id"_s)
                               .toString();
    }
    QString sheetPart;
    for (QXmlStreamReader xml(*relations); !xml.atEnd() && sheetPart.isEmpty();) {
        // The Target is taken as relative to "xl/". Any other form gives a part name that cannot
        // be read, and that ends in the error below.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"Relationship" &&
            xml.attributes().value(u"Id"_s) == firstSheetId)
            sheetPart = u"xl/"_s + xml.attributes().value(u"Target"_s).toString();
    }
    const auto sheetData = zip.read(sheetPart);
    const auto styles = zip.read(u"xl/styles.xml"_s);
    if (!sheetData || !styles) {
        sheet.error = u"no sheet or styles part"_s;
        return sheet;
    }
    // The shared strings part is optional. Without it every "s" cell reads as empty text.
    const QStringList shared = ReadSharedStrings(zip.read(u"xl/sharedStrings.xml"_s).value_or(QByteArray()));
    sheet.cellStyles = ReadStyles(*styles);

    QXmlStreamReader xml(*sheetData);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"dimension") {
            sheet.dimension = xml.attributes().value(u"ref"_s).toString();
        } else if (xml.name() == u"c") {
            const QString reference = xml.attributes().value(u"r"_s).toString();
            Cell cell;
            cell.type = xml.attributes().value(u"t"_s).toString();
            cell.style = xml.attributes().value(u"s"_s).toInt();
            // Visits only the children of this <c>, leaving the reader at its end tag.
            while (xml.readNextStartElement()) {
                if (xml.name() == u"v") {
                    cell.hasValue = true;
                    const QString value = xml.readElementText();
                    // An out-of-range shared index gives empty text.
                    cell.text = cell.type == u"s" ? shared.value(value.toInt()) : value;
                } else if (xml.name() == u"is") {
                    cell.hasValue = true;
                    cell.text = ReadRuns(xml);
                } else if (xml.name() == u"f") {
                    cell.hasFormula = true;
                    xml.skipCurrentElement();
                } else {
                    xml.skipCurrentElement();
                }
            }
            int row = 0, column = 0;
            ParseReference(reference, row, column);
            sheet.maxRow = std::max(sheet.maxRow, row);
            sheet.maxColumn = std::max(sheet.maxColumn, column);
            sheet.cells.insert(reference, cell);
        }
    }
    // A parse error replaces no cells; it only sets error.
    if (xml.hasError())
        sheet.error = xml.errorString();
    if (sheet.cellStyles.isEmpty())
        sheet.error = u"no cell styles"_s;
    return sheet;
}

} // namespace XlsxReader
