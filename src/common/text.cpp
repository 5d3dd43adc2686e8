/*
 * Text conversions used across the program: trimming of control and space codes, GBK encoding and
 * byte lengths, whole-file decoding with an encoding guess, and a check for lone surrogate halves.
 * The delimited-text functions build on ScanDelimited. SplitDelimited turns each reported item
 * into a string through DelimitedItem::toString, while CountDelimited only counts the reports and
 * builds no strings.
 */
#include "common/text.h"

#include <QDir>
#include <QStringDecoder>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

QStringView TrimmedView(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Trimming also drops code 0, which IsBlankCode and so the scanner do not treat as blank.
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    // Text made only of blanks ends with first equal to last and gives an empty view.
    return text.sliced(first, last - first);
}

QString Trim(QStringView text)
{
    return TrimmedView(text).toString();
}

QByteArray ToGbk(QStringView text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString FromGbk(QByteArrayView bytes)
{
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

qsizetype GbkLength(QStringView text)
{
    qsizetype ascii = 0;
    for (QChar c : text) {
        // Pure ASCII is counted without encoding: "ab" gives 2. The first code of 0x80 or more
        // sends the whole text to ToGbk, so "a中" gives 1 + 2 = 3.
        if (c.unicode() >= 0x80)
            return ToGbk(text).size();
        ++ascii;
    }
    return ascii;
}

QString DelimitedItem::toString() const
{
    QStringView body = text;
    // A quoted item read as a""b comes out as a"b.
    QString item = hasDoubledQuotes ? body.toString().replace(u"\"\""_s, u"\""_s) : body.toString();
    if (dropLast && !item.isEmpty()) {
        // The dropped character may be one outside the basic plane: never leave half of its pair.
        const qsizetype n = item.size();
        // When the text ends in a high-then-low pair, both units are dropped; otherwise one unit
        // is dropped.
        const bool pair = n >= 2 && item[n - 1].isLowSurrogate() && item[n - 2].isHighSurrogate();
        item.chop(pair ? 2 : 1);
    }
    return item;
}

QStringList SplitDelimited(QStringView text, QChar delimiter)
{
    QStringList items;
    ScanDelimited(text, delimiter, [&items](const DelimitedItem& item) { items.append(item.toString()); });
    return items;
}

qsizetype CountDelimited(QStringView text, QChar delimiter)
{
    qsizetype count = 0;
    ScanDelimited(text, delimiter, [&count](const DelimitedItem&) { ++count; });
    return count;
}

std::optional<QString> DecodeTextFile(QByteArrayView bytes, TextFileDecoding policy)
{
    const bool strict = policy == TextFileDecoding::Strict;
    // Under Lenient, the decoded text is returned as is, with any undecodable bytes already
    // replaced by U+FFFD.
    const auto decode = [strict](QStringDecoder decoder, QByteArrayView text) -> std::optional<QString> {
        QString decoded = decoder.decode(text);
        // A UTF-16 text cut inside a pair decodes without an error but to half a character.
        if (strict && (decoder.hasError() || !IsWellFormedUtf16(decoded)))
            return std::nullopt;
        return decoded;
    };
    // The byte order mark is sliced off before decoding, so it never appears as a leading U+FEFF.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decode(QStringDecoder(QStringConverter::Utf8), bytes.sliced(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // Under Lenient, an odd byte count is decoded anyway.
        if (strict && bytes.size() % 2 != 0) // half a UTF-16 unit at the end
            return std::nullopt;
        const auto encoding = bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        return decode(QStringDecoder(encoding), bytes.sliced(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    // A clean UTF-8 decode, which includes any pure ASCII file, is returned without the strict
    // check.
    if (!utf8.hasError())
        return text;
    // GB18030 is the last choice; under Strict, its errors or lone halves give nullopt.
    return decode(QStringDecoder("GB18030"), bytes);
}

bool IsWellFormedUtf16(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high half followed by a low half is stepped over as one pair. Any other surrogate
        // unit, whether a low half first or a high half at the end, fails the check.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

QString CannotOpenFileText(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    // A U+FFFD in the path marks a name that did not decode, and it gets the rename advice instead
    // of the plain message.
    if (path.contains(QChar::ReplacementCharacter))
        return u"文件名不是 UTF-8 编码（常见于在 Windows 上打包的中文文件名），无法打开：%1\n"
               u"请把文件改名（例如用文件管理器重命名）后再试。"_s.arg(shown);
    return u"无法打开文件：%1"_s.arg(shown);
}
