#include "common/text.h"

#include <QDir>
#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

using namespace Qt::StringLiterals;

QStringView TrimmedView(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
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
        if (c.unicode() >= 0x80)
            return ToGbk(text).size();
        ++ascii;
    }
    return ascii;
}

QString DelimitedItem::toString() const
{
    QStringView body = text;
    QString item = hasDoubledQuotes ? body.toString().replace(u"\"\""_s, u"\""_s) : body.toString();
    if (dropLast && !item.isEmpty()) {
        // The dropped character may be one outside the basic plane: never leave half of its pair.
        const qsizetype n = item.size();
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

namespace {

struct ByteOrderMark
{
    QStringConverter::Encoding encoding;
    qsizetype length;
};

std::optional<ByteOrderMark> ByteOrderMarkOf(QByteArrayView head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        return ByteOrderMark{QStringConverter::Utf8, 3};
    if (head.startsWith("\xFF\xFE"))
        return ByteOrderMark{QStringConverter::Utf16LE, 2};
    if (head.startsWith("\xFE\xFF"))
        return ByteOrderMark{QStringConverter::Utf16BE, 2};
    return std::nullopt;
}

bool IsUtf16(QStringConverter::Encoding encoding)
{
    return encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
}

const char* const kNotUtf8Encoding = "GB18030";

} // namespace

std::optional<QString> DecodeTextFile(QByteArrayView bytes, TextFileDecoding policy)
{
    const bool strict = policy == TextFileDecoding::Strict;
    const auto decode = [strict](QStringDecoder decoder, QByteArrayView text) -> std::optional<QString> {
        QString decoded = decoder.decode(text);
        // A UTF-16 text cut inside a pair decodes without an error but to half a character.
        if (strict && (decoder.hasError() || !IsWellFormedUtf16(decoded)))
            return std::nullopt;
        return decoded;
    };
    if (const auto mark = ByteOrderMarkOf(bytes)) {
        if (strict && IsUtf16(mark->encoding) && bytes.size() % 2 != 0) // half a UTF-16 unit at the end
            return std::nullopt;
        return decode(QStringDecoder(mark->encoding), bytes.sliced(mark->length));
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return decode(QStringDecoder(kNotUtf8Encoding), bytes);
}

namespace {
// Bytes read at a time: large enough to cost nothing per call, small beside the file.
constexpr qint64 kStreamPieceBytes = 1024 * 1024;
} // namespace

TextFileStream::TextFileStream(QIODevice& device, TextFileDecoding policy)
    : m_device(device), m_strict(policy == TextFileDecoding::Strict)
{
    if (const auto mark = ByteOrderMarkOf(device.peek(3))) {
        m_start = mark->length;
        device.seek(m_start);
        m_decoder.emplace(mark->encoding);
        m_failed = m_strict && IsUtf16(mark->encoding) && (device.size() - mark->length) % 2 != 0;
        return;
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    while (!utf8.hasError()) {
        const QByteArray piece = device.read(kStreamPieceBytes);
        if (piece.isEmpty())
            break;
        (void)QString(utf8.decode(piece));
    }
    device.seek(0);
    if (utf8.hasError())
        m_decoder.emplace(kNotUtf8Encoding);
    else
        m_decoder.emplace(QStringConverter::Utf8);
}

void TextFileStream::rewind()
{
    m_device.seek(m_start);
    m_decoder->resetState();
    m_heldBack.clear();
}

std::optional<QString> TextFileStream::next()
{
    while (!m_failed) {
        const QByteArray bytes = m_device.read(kStreamPieceBytes);
        QString piece = std::exchange(m_heldBack, QString()) + QString(m_decoder->decode(bytes));
        if (bytes.isEmpty()) {
            m_failed = m_strict && !IsWellFormedUtf16(piece);
            return m_failed ? std::nullopt : std::optional(piece);
        }
        if (!piece.isEmpty() && piece.back().isHighSurrogate()) {
            m_heldBack = piece.back();
            piece.chop(1);
        }
        m_failed = m_strict && (m_decoder->hasError() || !IsWellFormedUtf16(piece));
        if (!m_failed && !piece.isEmpty())
            return piece;
    }
    return std::nullopt;
}

bool IsWellFormedUtf16(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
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
    if (path.contains(QChar::ReplacementCharacter))
        return u"文件名不是 UTF-8 编码（常见于在 Windows 上打包的中文文件名），无法打开：%1\n"
               u"请把文件改名（例如用文件管理器重命名）后再试。"_s.arg(shown);
    return u"无法打开文件：%1"_s.arg(shown);
}
