/*
 * Reads contacts from CSV and vCard files into ContactRow lists and writes such lists back out in
 * both formats. Both readers load the whole file through ReadWhole, which refuses oversize files.
 * CSV text is decoded once, while vCard bytes stay raw until each property is decoded by its own
 * ENCODING and CHARSET. CSV passes through GuessDelimiter, ParseCsv and a heading-to-column map;
 * vCard passes through UnfoldLines, ParseProperty and per-card state closed by END:VCARD. Numbers
 * go through CleanNumber and text through CleanText on reading, and read or write failures are
 * thrown as ContactFileError.
 */
#include "addressbook/contact_files.h"

#include "common/text.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Opens the file and checks its size before reading, so an oversized file is refused without
// loading it; with the 64 MiB limit the message shows 64.
QByteArray ReadWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ContactFileError(CannotOpenFileText(path));
    if (file.size() > kMaxContactFileBytes)
        throw ContactFileError(u"文件太大（超过 %1 MB），无法导入。"_s.arg(kMaxContactFileBytes / (1024 * 1024)));
    return file.readAll();
}

// The decoder is taken by value, so its error state starts fresh. An unknown codec name leaves it
// invalid and yields nullopt, as does any decoding error, and the caller then raises its own
// message.
std::optional<QString> DecodeStrict(QStringDecoder decoder, QByteArrayView bytes)
{
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    // A UTF-16 text cut inside a pair decodes without an error but to half a character.
    if (decoder.hasError() || !IsWellFormedUtf16(text))
        return std::nullopt;
    return text;
}

const QString kUnknownEncoding = u"无法识别文件的文字编码（应为 UTF-8 或 GBK）。"_s;

// ---- CSV ------------------------------------------------------------------------------------

enum class Field { None, Number, Name, Other, Memo };

// Maps a column heading to the field it names. The heading is trimmed, lower-cased and stripped of
// spaces, underscores and hyphens first, so "Mobile Phone" and "mobile_phone" both become
// "mobilephone" and match Number. The lists are tried in the order Number, Name, Other, Memo;
// anything else is None, which leaves that column unused.
Field FieldOfHeading(const QString& heading)
{
    const QString h = Trim(heading).toLower().remove(u' ').remove(u'_').remove(u'-');
    if (h.isEmpty())
        return Field::None;
    static const QStringList numbers = {u"手机"_s,     u"手机号"_s,      u"手机号码"_s,    u"号码"_s,   u"电话号码"_s,
                                        u"移动电话"_s, u"mobile"_s,      u"mobilephone"_s, u"cell"_s,   u"cellphone"_s,
                                        u"phone"_s,    u"phonenumber"_s, u"mobno"_s,       u"number"_s, u"tel"_s};
    static const QStringList names = {u"姓名"_s, u"名字"_s,     u"名称"_s,        u"联系人"_s,
                                      u"name"_s, u"fullname"_s, u"displayname"_s, u"tname"_s};
    // A bare 电话 heading counts as another contact detail, not as the number column.
    static const QStringList others = {u"电话"_s,      u"其它联系方式"_s, u"其他联系方式"_s, u"座机"_s,   u"固话"_s,
                                       u"邮箱"_s,      u"电子邮件"_s,     u"email"_s,        u"e-mail"_s, u"othertel"_s,
                                       u"homephone"_s, u"workphone"_s,    u"businessphone"_s};
    static const QStringList memos = {u"备注"_s,  u"说明"_s,   u"memo"_s,    u"note"_s,
                                      u"notes"_s, u"remark"_s, u"remarks"_s, u"comment"_s};
    if (numbers.contains(h))
        return Field::Number;
    if (names.contains(h))
        return Field::Name;
    if (others.contains(h))
        return Field::Other;
    if (memos.contains(h))
        return Field::Memo;
    return Field::None;
}

// Counts commas, semicolons and tabs on the first line only, skipping any between quotes. Tabs
// must outnumber both others to win; between comma and semicolon a tie goes to comma, so "a;b,c"
// gives ',' and a line with none of them gives ','.
QChar GuessDelimiter(QStringView text)
{
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (QChar ch : text) {
        if (ch == u'"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (ch == u'\n')
            break;
        else if (ch == u',')
            ++comma;
        else if (ch == u';')
            ++semicolon;
        else if (ch == u'\t')
            ++tab;
    }
    if (tab > comma && tab > semicolon)
        return u'\t';
    return semicolon > comma ? u';' : u',';
}

// Records of a CSV text; `lines` gets the line each record began on.
QList<QStringList> ParseCsv(QStringView text, QChar delimiter, QList<int>& lines)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    // line counts physical lines, including those inside quoted fields; recordLine is where the
    // current record started, so a record with an embedded line break reports its first line.
    int line = 1;
    int recordLine = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto endField = [&] {
        record.append(field);
        field.clear();
    };
    // A blank line gives a record of one empty field, which is dropped together with its line
    // entry, so lines grows in step with records.
    auto endRecord = [&] {
        endField();
        if (!(record.size() == 1 && record.front().isEmpty())) {
            records.append(record);
            lines.append(recordLine);
        }
        record.clear();
    };
    while (i < n) {
        const QChar ch = text[i];
        // A quote opens a quoted field only when nothing but blanks came before it in the field,
        // and those blanks are discarded; a quote later in a field is an ordinary character.
        if (ch == u'"' && Trim(field).isEmpty()) {
            field.clear();
            const int quoteLine = line;
            ++i;
            for (;;) {
                if (i >= n)
                    throw ContactFileError(u"CSV 文件第 %1 行的引号没有结束，无法读取。"_s.arg(quoteLine));
                if (text[i] == u'"') {
                    // A doubled quote inside quotes stands for one literal quote: "a""b" reads as
                    // a"b.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Line breaks inside quotes stay in the field but still advance the count, keeping
                // later records' lines right.
                if (text[i] == u'\n')
                    ++line;
                field += text[i++];
            }
            // After the closing quote only blanks may come before the delimiter.
            while (i < n && (text[i] == u' ' || text[i] == u'\t') && text[i] != delimiter)
                ++i;
            // A tab is never skipped as a blank when tab is the delimiter. Anything else after the
            // closing quote, as in "ab"c, stops the whole read.
            if (i < n && text[i] != delimiter && text[i] != u'\r' && text[i] != u'\n')
                throw ContactFileError(u"CSV 文件第 %1 行的引号不成对，无法读取。"_s.arg(line));
            // No ++i here: the delimiter or line end just reached is handled by the main loop on
            // its next pass.
            continue;
        }
        if (ch == delimiter) {
            endField();
        } else if (ch == u'\n' || ch == u'\r') {
            // CR, LF and CRLF each end one record; for CRLF the LF is consumed here so the line
            // count advances once, not twice.
            endRecord();
            if (ch == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            ++line;
            recordLine = line;
        } else {
            field += ch;
        }
        ++i;
    }
    // A last record without a trailing line break is still kept; a text ending in a line break
    // leaves both empty and adds nothing.
    if (!field.isEmpty() || !record.isEmpty())
        endRecord();
    return records;
}

// ---- vCard ----------------------------------------------------------------------------------

struct Property
{
    QString name;                              // upper case, group removed
    QList<std::pair<QString, QString>> params; // upper-case names; a bare 2.1 value gets TYPE
    // The bytes after the first unquoted colon, still encoded; PropertyText decodes them.
    QByteArray rawValue;
};

// Turns each '=' followed by two hex digits, either case, into one byte, so "a=41b" gives "aAb";
// an '=' not followed by two hex digits is copied as it is.
QByteArray DecodeQuotedPrintable(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '=' && i + 2 < value.size()) {
            const int hi = QByteArray("0123456789ABCDEF").indexOf(char(QChar::toUpper(uint(value[i + 1]))));
            const int lo = QByteArray("0123456789ABCDEF").indexOf(char(QChar::toUpper(uint(value[i + 2]))));
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// Splits raw bytes into logical content lines, accepting LF or CRLF endings. A line starting with
// a space or tab continues the previous one with that first character dropped. A quoted-printable
// line ending in '=' loses the '=' and has the next line appended whole, with nothing dropped.
QList<QByteArray> UnfoldLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    QByteArray current;
    bool qpSoftBreak = false;
    for (QByteArray raw : bytes.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (qpSoftBreak) {
            // 2.1 quoted-printable: a line ending in "=" goes on in the next one.
            current += raw;
        } else if (!raw.isEmpty() && (raw[0] == ' ' || raw[0] == '\t') && !lines.isEmpty() && current.isNull()) {
            lines.last() += raw.mid(1);
            continue;
        } else {
            current = raw;
        }
        // The test looks at the whole joined line, so QUOTED-PRINTABLE anywhere in it, parameter
        // or value, makes a trailing '=' a soft break.
        const bool isQp = current.toUpper().contains("QUOTED-PRINTABLE");
        qpSoftBreak = isQp && current.endsWith('=');
        if (qpSoftBreak) {
            current.chop(1);
            continue;
        }
        lines.append(current);
        current = QByteArray();
    }
    // A file ending inside a soft break still keeps what was gathered.
    if (!current.isNull())
        lines.append(current);
    return lines;
}

// Splits a content line into name, parameters and raw value; semicolons and colons inside double
// quotes do not split. Example: item1.TEL;CELL;CHARSET="UTF-8":123 gives name TEL, parameters
// TYPE=CELL and CHARSET=UTF-8, and value 123. A line without an unquoted colon gives nullopt and
// is skipped by the caller.
std::optional<Property> ParseProperty(const QByteArray& line)
{
    // The value starts after the first ':' that is not inside a quoted parameter.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0)
        return std::nullopt;
    Property p;
    p.rawValue = line.mid(colon + 1);
    const QString head = QString::fromUtf8(line.left(colon));
    QStringList pieces;
    QString piece;
    quoted = false;
    for (QChar ch : head) {
        if (ch == u'"')
            quoted = !quoted;
        if (ch == u';' && !quoted) {
            pieces.append(piece);
            piece.clear();
        } else {
            piece += ch;
        }
    }
    pieces.append(piece);
    p.name = pieces.takeFirst().trimmed().toUpper();
    if (const qsizetype dot = p.name.lastIndexOf(u'.'); dot >= 0)
        p.name = p.name.mid(dot + 1);
    for (const QString& param : pieces) {
        const qsizetype eq = param.indexOf(u'=');
        if (eq < 0)
            p.params.append({u"TYPE"_s, param.trimmed().toUpper()});
        else
            p.params.append({param.left(eq).trimmed().toUpper(), param.mid(eq + 1).trimmed().remove(u'"')});
    }
    return p;
}

// The first value of the named parameter, or an empty string; the name must be upper case, as
// parameter names are stored that way.
QString ParamValue(const Property& p, const QString& name)
{
    for (const auto& [key, value] : p.params)
        if (key == name)
            return value;
    return {};
}

// Gathers every TYPE value and splits comma lists, so TYPE=cell,voice and TYPE=CELL;TYPE=VOICE
// both give CELL and VOICE.
QStringList Types(const Property& p)
{
    QStringList types;
    for (const auto& [key, value] : p.params)
        if (key == u"TYPE"_s)
            for (const QString& t : value.split(u','))
                types.append(t.trimmed().toUpper());
    return types;
}

// No charset or UTF-8 uses the same detection as a whole contact file; the GBK family and ASCII or
// Latin-1 names get fixed decoders. Any other name is tried through QStringDecoder and must decode
// without error, otherwise the read fails naming the charset.
QString DecodeCharset(const QByteArray& bytes, const QString& charset)
{
    const QString cs = charset.toUpper();
    if (cs.isEmpty() || cs == u"UTF-8"_s || cs == u"UTF8"_s) {
        return DecodeContactText(bytes);
    }
    if (cs == u"GBK"_s || cs == u"GB2312"_s || cs == u"GB18030"_s || cs == u"CP936"_s || cs == u"X-GBK"_s)
        return FromGbk(bytes);
    if (cs == u"US-ASCII"_s || cs == u"ASCII"_s || cs == u"ISO-8859-1"_s || cs == u"LATIN1"_s)
        return QString::fromLatin1(bytes);
    if (auto text = DecodeStrict(QStringDecoder(cs.toLatin1().constData()), bytes))
        return *text;
    throw ContactFileError(u"vCard 文件使用了无法识别的字符集：%1"_s.arg(charset));
}

// Undoes the transfer encoding first (QUOTED-PRINTABLE, or B/BASE64), then the charset, then
// backslash escapes. 8BIT, 7BIT or no encoding leave the bytes as they are, and any other encoding
// fails the read. A bare QUOTED-PRINTABLE parameter, stored as a TYPE, counts as the encoding.
QString PropertyText(const Property& p)
{
    QString encoding = ParamValue(p, u"ENCODING"_s).toUpper();
    const QStringList types = Types(p);
    if (encoding.isEmpty() && types.contains(u"QUOTED-PRINTABLE"_s))
        encoding = u"QUOTED-PRINTABLE"_s;
    QByteArray bytes = p.rawValue;
    if (encoding == u"QUOTED-PRINTABLE"_s)
        bytes = DecodeQuotedPrintable(bytes);
    else if (encoding == u"B"_s || encoding == u"BASE64"_s)
        bytes = QByteArray::fromBase64(bytes);
    else if (!encoding.isEmpty() && encoding != u"8BIT"_s && encoding != u"7BIT"_s)
        throw ContactFileError(u"vCard 文件使用了无法识别的编码方式：%1"_s.arg(encoding));
    QString text = DecodeCharset(bytes, ParamValue(p, u"CHARSET"_s));
    // 3.0/4.0 escapes
    text.replace(u"\\n"_s, u"\n"_s).replace(u"\\N"_s, u"\n"_s).replace(u"\\,"_s, u","_s).replace(u"\\;"_s, u";"_s);
    text.replace(u"\\\\"_s, u"\\"_s);
    return text;
}

// Separators phones put into numbers go; +86 or 0086 before a mainland mobile number goes.
QString CleanNumberOnce(QString number)
{
    // Example: "tel:+86 138-0000-0000;ext=1" loses "tel:", then ";ext=1", the hyphens, the blank
    // and finally "+86", giving 13800000000.
    number = Trim(number);
    if (number.startsWith(u"tel:"_s, Qt::CaseInsensitive))
        number = number.mid(4);
    if (const qsizetype semi = number.indexOf(u';'); semi >= 0)
        number.truncate(semi);
    number.remove(u'-').remove(u'(').remove(u')').remove(u'\u00A0');
    // Blanks and control characters anywhere in it are not part of a number.
    number.removeIf([](QChar c) { return c.unicode() <= 32; });
    // "+86" goes at any length, "0086" only when 11 characters follow it (4 + 11 = 15).
    if (number.startsWith(u"+86"_s))
        number = number.mid(3);
    else if (number.startsWith(u"0086"_s) && number.size() == 15)
        number = number.mid(4);
    return number;
}

// Cleaned until nothing changes: one pass can make a form another pass would clean further
// ("T\x03EL:1…" becomes "TEL:1…"), and a number we export must read back the same.
QString CleanNumber(QString number)
{
    // Each pass only removes characters, so a changed result is strictly shorter and the loop must
    // end.
    for (;;) {
        QString cleaner = CleanNumberOnce(number);
        if (cleaner == number)
            return number;
        number = std::move(cleaner);
    }
}

// A text field as the address book keeps it: trimmed, lines ending in LF, and no other
// control characters, which no spreadsheet or phone shows and our own CSV would not keep.
QString CleanText(QString text)
{
    // CRLF and lone CR become LF first; otherwise the control-character removal would drop CRs and
    // run lines together.
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    text.removeIf([](QChar c) { return c.unicode() < 32 && c != u'\n' && c != u'\t'; });
    return Trim(text);
}

// Types() has already upper-cased the types, so "cell" and "Cell" match too.
bool IsMobileType(const QStringList& types)
{
    return types.contains(u"CELL"_s) || types.contains(u"MOBILE"_s) || types.contains(u"IPHONE"_s);
}

} // namespace

// Throws the shared encoding message when DecodeTextFile finds no encoding under its strict rules.
QString DecodeContactText(const QByteArray& bytes)
{
    if (auto text = DecodeTextFile(bytes, TextFileDecoding::Strict))
        return *text;
    throw ContactFileError(kUnknownEncoding);
}

QList<ContactRow> ReadContactsCsv(const QString& path)
{
    // The whole file is decoded before parsing, so an encoding failure stops the read before any
    // row exists.
    const QString text = DecodeContactText(ReadWhole(path));
    const QChar delimiter = GuessDelimiter(text);
    QList<int> lines;
    const QList<QStringList> records = ParseCsv(text, delimiter, lines);

    // Columns: number, name, other, memo by default; by the headings when the first line has them.
    int columnOf[5] = {-1, 0, 1, 2, 3};
    // columnOf is indexed by Field (None, Number, Name, Other, Memo); without headings Number
    // reads column 0, Name 1, Other 2 and Memo 3.
    qsizetype first = 0;
    // The first record is a heading line only if some cell names the number column; then each
    // field takes the first column naming it, and an unnamed field gets -1, read as empty.
    // Example: headings 姓名,手机 give Name column 0, Number column 1, and Other and Memo -1.
    if (!records.isEmpty()) {
        int found[5] = {-1, -1, -1, -1, -1};
        for (qsizetype c = 0; c < records.front().size(); ++c) {
            const int field = int(FieldOfHeading(records.front().at(c)));
            if (field != int(Field::None) && found[field] < 0)
                found[field] = int(c);
        }
        if (found[int(Field::Number)] >= 0) {
            std::copy(std::begin(found), std::end(found), std::begin(columnOf));
            first = 1;
        }
    }
    // A column of -1 or past the end of a short record gives an empty cell instead of an error.
    auto cell = [](const QStringList& record, int column) {
        return column >= 0 && column < record.size() ? Trim(record.at(column)) : QString();
    };
    QList<ContactRow> rows;
    for (qsizetype r = first; r < records.size(); ++r) {
        const QStringList& record = records.at(r);
        ContactRow row;
        // Cleaned with or without headings, so that a list we export reads back the same.
        row.mobno = CleanNumber(cell(record, columnOf[int(Field::Number)]));
        // Records whose number cleans to nothing are dropped.
        if (row.mobno.isEmpty())
            continue;
        row.tname = CleanText(cell(record, columnOf[int(Field::Name)]));
        row.othertel = CleanText(cell(record, columnOf[int(Field::Other)]));
        row.memo = CleanText(cell(record, columnOf[int(Field::Memo)]));
        // lines runs parallel to records, so this is the file line the record began on.
        row.line = lines.at(r);
        rows.append(row);
    }
    return rows;
}

QList<ContactRow> ReadContactsVcard(const QString& path)
{
    // The bytes stay raw, since each property may carry its own CHARSET and ENCODING.
    const QByteArray bytes = ReadWhole(path);
    // Only a case-insensitive BEGIN:VCARD somewhere in the file is checked up front.
    if (!bytes.toUpper().contains("BEGIN:VCARD"))
        throw ContactFileError(u"该文件不是 vCard 名片文件。"_s);
    QList<ContactRow> rows;
    bool inCard = false;
    int cardNumber = 0;
    int cardStartLine = 0;
    QString fn, n, note;
    QStringList mobiles, others;
    // Counts unfolded lines, so after folding it can trail the physical line; it is used only in
    // the open-card message.
    int lineNumber = 0;
    for (const QByteArray& line : UnfoldLines(bytes)) {
        ++lineNumber;
        if (Trim(QString::fromLatin1(line)).isEmpty())
            continue;
        const auto property = ParseProperty(line);
        if (!property)
            continue;
        const QString upperValue = QString::fromLatin1(property->rawValue).trimmed().toUpper();
        // A second BEGIN while a card is open fails the read with the open card's start line;
        // otherwise the per-card fields start empty.
        if (property->name == u"BEGIN"_s && upperValue == u"VCARD"_s) {
            if (inCard)
                throw ContactFileError(u"vCard 文件第 %1 行的名片没有结束（缺少 END:VCARD）。"_s.arg(cardStartLine));
            inCard = true;
            ++cardNumber;
            cardStartLine = lineNumber;
            fn.clear();
            n.clear();
            note.clear();
            mobiles.clear();
            others.clear();
            continue;
        }
        // Properties outside any card are ignored.
        if (!inCard)
            continue;
        if (property->name == u"END"_s && upperValue == u"VCARD"_s) {
            inCard = false;
            // FN wins over N unless it is blank.
            const QString name = !Trim(fn).isEmpty() ? Trim(fn) : Trim(n);
            QStringList numbers = mobiles;
            QStringList rest = others;
            if (numbers.isEmpty()) {
                // No mobile number: the first other telephone number stands in. An e-mail
                // address, or a text with no number left once cleaned, is no telephone number.
                for (qsizetype i = 0; i < rest.size(); ++i) {
                    if (!rest.at(i).contains(u'@') && !CleanNumber(rest.at(i)).isEmpty()) {
                        numbers.append(CleanNumber(rest.takeAt(i)));
                        break;
                    }
                }
            }
            // Each number gives one row sharing the card's name, its remaining other details
            // joined by spaces, and its note; line holds the card's ordinal. A card with two CELL
            // numbers and one e-mail gives two rows, each with the e-mail in othertel; a card with
            // no usable number gives none.
            for (const QString& number : numbers)
                rows.append(
                    ContactRow{number, CleanText(name), CleanText(rest.join(u' ')), CleanText(note), cardNumber});
            continue;
        }
        if (property->name == u"FN"_s) {
            fn = PropertyText(*property);
        } else if (property->name == u"N"_s) {
            // family;given;additional;prefix;suffix - Chinese names read family then given.
            const QStringList parts = PropertyText(*property).split(u';');
            const QString family = Trim(parts.value(0));
            const QString given = Trim(parts.value(1));
            // Below U+2E80 the family name is taken as Latin, so Doe;Jane gives "Jane Doe", while
            // a CJK family name is joined to the given name without a space.
            const bool latin = !family.isEmpty() && family.at(0).unicode() < 0x2E80;
            n = latin && !given.isEmpty() ? given + u' ' + family : family + given;
        } else if (property->name == u"NOTE"_s) {
            note = PropertyText(*property);
        } else if (property->name == u"TEL"_s) {
            // Mobile numbers are cleaned for sending; other numbers are kept as written.
            QString number = Trim(PropertyText(*property));
            if (number.startsWith(u"tel:"_s, Qt::CaseInsensitive))
                number = number.mid(4);
            // A TEL that cleans to nothing is skipped, mobile or not.
            if (CleanNumber(number).isEmpty())
                continue;
            if (IsMobileType(Types(*property)))
                mobiles.append(CleanNumber(number));
            else
                others.append(number);
        } else if (property->name == u"EMAIL"_s) {
            const QString mail = Trim(PropertyText(*property));
            if (!mail.isEmpty())
                others.append(mail);
        }
    }
    // A file ending with a card still open fails the whole read, and rows from earlier cards are
    // not returned.
    if (inCard)
        throw ContactFileError(u"vCard 文件第 %1 行的名片没有结束（缺少 END:VCARD）。"_s.arg(cardStartLine));
    return rows;
}

namespace {

// Quotes a value holding a comma, quote, line break or semicolon and doubles its inner quotes:
// a,"b becomes "a,""b".
QString CsvField(const QString& value)
{
    if (value.contains(u',') || value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r') ||
        value.contains(u';')) {
        QString quoted = value;
        quoted.replace(u"\""_s, u"\"\""_s);
        return u'"' + quoted + u'"';
    }
    return value;
}

QString VcardEscape(QString value)
{
    // Backslashes are escaped first so the backslashes added after them are not doubled.
    value.replace(u"\\"_s, u"\\\\"_s).replace(u","_s, u"\\,"_s).replace(u";"_s, u"\\;"_s);
    // CRLF and LF both become the \n escape, and stray CRs are dropped.
    value.replace(u"\r\n"_s, u"\\n"_s).replace(u"\n"_s, u"\\n"_s).remove(u'\r');
    return value;
}

// Folds a content line at 75 bytes without cutting a UTF-8 sequence.
QByteArray FoldLine(const QString& line)
{
    // Works on UTF-8 bytes because the limit counts octets.
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    qsizetype limit = 75;
    while (bytes.size() - start > limit) {
        qsizetype cut = start + limit;
        // Moves the cut back over continuation bytes (10xxxxxx) to a lead byte, so a three-byte
        // character straddling byte 75 goes whole onto the next line.
        while (cut > start && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        // Each continuation line starts with a space, which UnfoldLines drops when reading.
        out += bytes.mid(start, cut - start) + "\r\n ";
        start = cut;
        limit = 74; // the leading space counts
    }
    out += bytes.mid(start) + "\r\n";
    return out;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
// leaves any earlier file unchanged.
void Save(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw ContactFileError(u"无法写入文件：%1"_s.arg(path));
}

} // namespace

void WriteContactsCsv(const QString& path, const QList<ContactRow>& rows)
{
    // Each of these headings is in FieldOfHeading's lists, so reading the file back picks its
    // columns by heading.
    QString text = u"手机号码,姓名,其它联系方式,备注\r\n"_s;
    for (const ContactRow& row : rows)
        text += CsvField(row.mobno) + u',' + CsvField(row.tname) + u',' + CsvField(row.othertel) + u',' +
                CsvField(row.memo) + u"\r\n"_s;
    Save(path, "\xEF\xBB\xBF" + text.toUtf8());
}

void WriteContactsVcard(const QString& path, const QList<ContactRow>& rows)
{
    QByteArray data;
    for (const ContactRow& row : rows) {
        data += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        data += FoldLine(u"FN:"_s + VcardEscape(row.tname));
        // The whole name goes in the family slot with four empty components; read back, an empty
        // given name leaves it unchanged, and FN is preferred anyway.
        data += FoldLine(u"N:"_s + VcardEscape(row.tname) + u";;;;"_s);
        // Every card gets its number as CELL, so reading it back treats it as a mobile number.
        data += FoldLine(u"TEL;TYPE=CELL:"_s + VcardEscape(row.mobno));
        if (!row.othertel.isEmpty())
            data += FoldLine(u"TEL;TYPE=VOICE:"_s + VcardEscape(row.othertel));
        if (!row.memo.isEmpty())
            data += FoldLine(u"NOTE:"_s + VcardEscape(row.memo));
        data += "END:VCARD\r\n";
    }
    // The whole file is built in memory and saved in one write.
    Save(path, data);
}
