// xlsx_package.cpp: the zipped XML workbook (.xlsx) - the zip, the parts the workbook names,
// its shared strings and which styles show dates; the sheet itself is read by sheet_scanners.

#include "addressbook/sheet_scanners.h"

#include <unzip.h>

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace workbook {

namespace {

// workbook.xml and its relationships: a few kilobytes in any real workbook.
constexpr qint64 kMaxSmallPartBytes = 4LL * 1024 * 1024;

// Owns one minizip handle and at most one open entry; opening any entry first closes the one
// before, so callers read parts one after another, never side by side. Copying is deleted, so only
// this object's destructor closes the handle.
class Zip
{
public:
    explicit Zip(const QString& path)
    {
        // unzOpen64 gives null for a missing or unreadable archive, and the constructor throws
        // instead, so every other member may assume m_zip is set.
        m_zip = unzOpen64(QFile::encodeName(path).constData());
        if (!m_zip)
            throw WorkbookError(kCorrupt);
    }
    ~Zip()
    {
        if (m_zip) {
            closeEntry();
            unzClose(m_zip);
        }
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // Besides answering, a successful lookup makes that entry minizip's current file, which open
    // relies on before reading its info.
    bool has(const QString& name) { return unzLocateFile(m_zip, name.toUtf8().constData(), 0) == UNZ_OK; }

    // Opens an entry for reading and returns its declared inflated size; refuses one declared
    // larger than `limit` before inflating anything.
    qint64 open(const QString& name, qint64 limit, const QString& what)
    {
        // Closing first keeps the one-open-entry rule; has() then moves minizip's current file to
        // `name`.
        closeEntry();
        if (!has(name))
            throw WorkbookError(kCorrupt);
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw WorkbookError(kCorrupt);
        // Bit 0 of the general-purpose flag marks an encrypted entry, which is reported as such
        // rather than as corrupt.
        if (info.flag & 1)
            throw WorkbookError(kEncrypted);
        // This checks only the size the archive declares; readPiece counts the bytes really
        // inflated, so an entry that understates its size still stops at `limit`.
        if (info.uncompressed_size > quint64(limit))
            throw WorkbookError(TooLarge(what));
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw WorkbookError(kCorrupt);
        m_entryOpen = true;
        m_limit = limit;
        m_what = what;
        m_inflated = 0;
        return qint64(info.uncompressed_size);
    }

    // The next inflated bytes of the open entry, at most `size`; 0 at its end, where its
    // checksum is checked.
    int readPiece(char* data, int size)
    {
        if (!m_entryOpen)
            return 0;
        const int n = unzReadCurrentFile(m_zip, data, unsigned(size));
        if (n < 0) {
            closeEntry();
            throw WorkbookError(kCorrupt);
        }
        // At the end the entry is marked closed before unzCloseCurrentFile, so a failed checksum
        // throws without closeEntry closing it a second time.
        if (n == 0) {
            m_entryOpen = false;
            if (unzCloseCurrentFile(m_zip) != UNZ_OK) // CRC mismatch
                throw WorkbookError(kCorrupt);
            return 0;
        }
        m_inflated += n;
        // Example: with a 4 MiB limit and a declared 1 MiB, the piece that takes m_inflated past
        // 4,194,304 closes the entry and throws TooLarge.
        if (m_inflated > m_limit) {
            closeEntry();
            throw WorkbookError(TooLarge(m_what));
        }
        return n;
    }

    // The inflated entry, read in pieces and given up once it passes `limit`.
    QByteArray read(const QString& name, qint64 limit, const QString& what)
    {
        QByteArray data;
        // The declared size is at most `limit` here, so the reservation is bounded; the 64 KiB
        // chunk lives on the stack.
        data.reserve(qsizetype(open(name, limit, what)));
        char chunk[65536];
        while (const int n = readPiece(chunk, sizeof chunk))
            data.append(chunk, n);
        return data;
    }

private:
    // An entry left part way: no checksum to check.
    void closeEntry()
    {
        // unzCloseCurrentFile's result is ignored here.
        if (m_entryOpen)
            unzCloseCurrentFile(m_zip);
        m_entryOpen = false;
    }

    unzFile m_zip = nullptr;
    bool m_entryOpen = false;
    qint64 m_limit = 0;
    qint64 m_inflated = 0;
    QString m_what;
};

// A sheet part inflated a piece at a time as the scanners ask for it.
class ZipSheetSource : public SheetSource
{
public:
    // Holds the Zip by reference, so the Zip must outlive it; because Zip keeps one entry open,
    // the sheet must be the last part read, and opening any other part ends its reading.
    ZipSheetSource(Zip& zip, const QString& part)
        : m_zip(zip), m_part(part), m_piece(kSheetPieceBytes, Qt::Uninitialized)
    {
        // The entry is opened at construction, so sizeHint has the declared inflated size from the
        // start.
        m_size = m_zip.open(m_part, WorkbookReader::kMaxSheetPartBytes, kWhat);
    }
    qint64 sizeHint() const override { return m_size; }
    // Reopening starts the inflation again from the first byte and resets the count against the
    // limit.
    void restart() override { m_zip.open(m_part, WorkbookReader::kMaxSheetPartBytes, kWhat); }

protected:
    QByteArrayView readPiece() override
    {
        // The view points into m_piece and holds only until the next call; an empty view means the
        // entry is at its end.
        return QByteArrayView(m_piece.data(), m_zip.readPiece(m_piece.data(), int(m_piece.size())));
    }

private:
    inline static const QString kWhat = QStringLiteral("工作表");
    Zip& m_zip;
    QString m_part;
    QByteArray m_piece;
    qint64 m_size = 0;
};

// "xl/worksheets/sheet1.xml" relative to "xl/workbook.xml" and the like.
QString ResolvePart(const QString& base, const QString& target)
{
    // A leading "/" means a path from the package root, so "/xl/styles.xml" becomes
    // "xl/styles.xml".
    if (target.startsWith(u'/'))
        return target.mid(1);
    // Example: base "xl/workbook.xml" keeps "xl", and target "worksheets/sheet1.xml" adds two
    // pieces, giving "xl/worksheets/sheet1.xml"; "../docProps/app.xml" first drops "xl", giving
    // "docProps/app.xml". A ".." above the root is ignored.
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

// Paths inside the archive; an empty sharedStrings or styles means the workbook has no such part,
// and date1904 is the workbookPr flag.
struct WorkbookParts
{
    QString sheet;
    QString sharedStrings;
    QString styles;
    bool date1904 = false;
};

// Reads workbook.xml for the date system and the relationship id of its first sheet, then the
// workbook's relationships for the paths of that sheet, the shared strings and the styles.
// Whatever the relationships leave out falls back to the usual fixed paths: always for the sheet,
// and for the other two only where that entry exists. The relationships are read only when a
// first-sheet id was found.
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
            // Both "1" and "true" turn the 1904 date system on; a missing or other value leaves it
            // off.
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
            // The first sheet's id is matched before the type, so its relationship never counts as
            // shared strings or styles.
            if (attrs.value(u"Id"_s) == firstSheetRel)
                parts.sheet = target;
            else if (type.endsWith(u"/sharedStrings"_s))
                parts.sharedStrings = target;
            else if (type.endsWith(u"/styles"_s))
                parts.styles = target;
        }
        FailOnXmlError(xml);
    }
    // With no usable relationship the sheet is assumed to be at its usual path; if it is not
    // there, opening it later throws kCorrupt.
    if (parts.sheet.isEmpty())
        parts.sheet = u"xl/worksheets/sheet1.xml"_s;
    if (parts.sharedStrings.isEmpty() && zip.has(u"xl/sharedStrings.xml"_s))
        parts.sharedStrings = u"xl/sharedStrings.xml"_s;
    if (parts.styles.isEmpty() && zip.has(u"xl/styles.xml"_s))
        parts.styles = u"xl/styles.xml"_s;
    return parts;
}

SharedStrings ReadSharedStrings(Zip& zip, const QString& part)
{
    if (part.isEmpty() || !zip.has(part))
        return {};
    return ReadSharedStringItems(zip.read(part, WorkbookReader::kMaxSharedStringsBytes, u"共享文本"_s));
}

// True when the format code has a date or time letter (y, d, h, s or m, in any case) or 年, 月 or 日
// outside quoted text and square brackets. Examples: "yyyy-mm-dd" is true at its first y;
// "[Red]0.00" and "0\"days\"" are false; "[h]:mm" skips the h in brackets but is true at the m.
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

// Built-in format ids inside these four ranges count as dates; for example 14 is a date and 23 is
// not.
bool IsBuiltInDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Which cell styles (the s attribute) show their number as a date or time.
QList<bool> ReadDateStyles(Zip& zip, const QString& part)
{
    // Index i holds the answer for xf i of cellXfs, which is the s value a cell gives; the list is
    // empty when there is no styles part.
    QList<bool> dateStyles;
    if (part.isEmpty() || !zip.has(part))
        return dateStyles;
    QXmlStreamReader xml(zip.read(part, WorkbookReader::kMaxSharedStringsBytes, u"样式"_s));
    QHash<int, bool> customDate;
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // A custom code replaces the built-in answer for its id, but only numFmt elements read
            // before an xf can affect it.
            if (xml.name() == u"numFmt"_s) {
                customDate.insert(xml.attributes().value(u"numFmtId"_s).toInt(),
                                  IsDateFormatCode(xml.attributes().value(u"formatCode"_s).toString()));
            } else if (xml.name() == u"cellXfs"_s) {
                // Only xf elements inside cellXfs are cell styles; those in cellStyleXfs are
                // passed over while the flag is off.
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == u"xf"_s) {
                const int id = xml.attributes().value(u"numFmtId"_s).toInt();
                // Example: an xf with numFmtId 164, where numFmt 164 is "yyyy/m/d", is true;
                // numFmtId 14 with no numFmt of that id is true by the built-in ranges; an xf
                // without numFmtId reads as 0, which is false.
                dateStyles.append(customDate.contains(id) ? customDate.value(id) : IsBuiltInDateFormat(id));
            }
        } else if (xml.isEndElement() && xml.name() == u"cellXfs"_s) {
            inCellXfs = false;
        }
    }
    FailOnXmlError(xml);
    return dateStyles;
}

} // namespace

std::unique_ptr<WorkbookReader> OpenXlsx(const QString& path)
{
    // The order matters: the small parts are read whole first, and the sheet is opened last
    // because the Zip keeps only one entry open. The Zip and the sheet source both end when this
    // returns, after ReadSheetCells has returned.
    Zip zip(path);
    const WorkbookParts parts = FindParts(zip);
    const SharedStrings shared = ReadSharedStrings(zip, parts.sharedStrings);
    const QList<bool> dateStyles = ReadDateStyles(zip, parts.styles);

    ZipSheetSource sheet(zip, parts.sheet);
    return std::make_unique<TableWorkbook>(ReadSheetCells(sheet, shared, dateStyles, parts.date1904));
}

} // namespace workbook
