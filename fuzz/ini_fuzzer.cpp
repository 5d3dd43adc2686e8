// The settings file reader and writer. The input gives the encoding, a section, a key and a
// value, and the rest is the bytes of the file.
// Properties: reading any file works; after a write the value reads back as the writer
// promises (line breaks folded, blanks and one pair of quotes dropped); every other line is
// kept; a second identical write leaves the file as the first left it.

#include "common/error.h"
#include "common/ini_file.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {
// Lines with their own ends, as the file holds them.
// A UTF-8 byte-order mark is the file's, not its first line's.
QList<QByteArray> LinesOf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        lines.append(bytes.sliced(start, end - start));
        start = end;
    }
    return lines;
}

QByteArray WithoutEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool GbkHolds(const QString& text)
{
    return IsWellFormedUtf16(text) && FromGbk(ToGbk(text)) == text;
}

bool IsPlainName(const QString& name)
{
    if (name.isEmpty() || name != Trim(name) || !GbkHolds(name) || name.startsWith(u'['))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 32 || c == u'=' || c == u']' || c == u'\x7f')
            return false;
    }
    return true;
}

bool IsIniBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The value a read returns when the writer promises it exactly; nullopt when no such promise
// is made (blanks at the ends, enclosing quotes, a value longer than a read returns).
std::optional<QString> PromisedValue(const QString& value)
{
    QString oneLine = value;
    oneLine.remove(u'\n').replace(u'\r', u',');
    if (!GbkHolds(oneLine) || ToGbk(oneLine).size() > 2047 || oneLine.toUtf8().size() > 2047)
        return std::nullopt;
    if (!oneLine.isEmpty() && (IsIniBlank(oneLine.front()) || IsIniBlank(oneLine.back())))
        return std::nullopt;
    if (oneLine.size() >= 2 && (oneLine.front() == u'"' || oneLine.front() == u'\'') &&
        oneLine.back() == oneLine.front())
        return std::nullopt;
    if (oneLine.contains(QChar(0)))
        return std::nullopt;
    return oneLine;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const IniEncoding encoding = input.ConsumeBool() ? IniEncoding::Utf8 : IniEncoding::Gbk;
    const QString section = QString::fromStdString(input.ConsumeRandomLengthString(24));
    const QString key = QString::fromStdString(input.ConsumeRandomLengthString(24));
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray before(rest.data(), qsizetype(rest.size()));

    ReadIniValueIn(before, section, key, {}, encoding);
    const IniValues values(before, encoding);
    values.value(section, key);

    QByteArray after;
    try {
        after = WriteIniValueIn(before, section, key, value, encoding);
    } catch (const QuilloError&) {
        return 0;
    }

    if (IsPlainName(section) && IsPlainName(key)) {
        if (const auto promised = PromisedValue(value))
            FUZZ_CHECK(ReadIniValueIn(after, section, key, QStringLiteral("<missing>"), encoding) == *promised);
    }

    // Every line of the file before is still there, in order, with at most one changed and
    // at most two added; only the old last line may have gained a line end.
    FUZZ_CHECK(before.startsWith("\xEF\xBB\xBF") == after.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> oldLines = LinesOf(before);
    const QList<QByteArray> newLines = LinesOf(after);
    const qsizetype kept = oldLines.size();
    FUZZ_CHECK(newLines.size() >= kept && newLines.size() <= kept + 2);
    qsizetype prefix = 0;
    while (prefix < kept && prefix < newLines.size() && oldLines[prefix] == newLines[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < kept - prefix && oldLines[kept - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;
    const qsizetype differing = kept - prefix - suffix;
    if (newLines.size() == kept) {
        FUZZ_CHECK(differing <= 1); // the key's own line
    } else {
        const bool lastGainedEnd =
            differing == 1 && prefix == kept - 1 && WithoutEnd(oldLines[prefix]) == WithoutEnd(newLines[prefix]);
        FUZZ_CHECK(differing == 0 || lastGainedEnd);
    }

    FUZZ_CHECK(WriteIniValueIn(after, section, key, value, encoding) == after);
    return 0;
}
