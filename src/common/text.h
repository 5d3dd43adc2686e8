#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Text helpers shared by every subsystem.

// True for the characters that trimming and SplitDelimited treat as blanks.
constexpr bool IsBlankCode(char16_t c) noexcept
{
    return c >= 1 && c <= 32;
}

// Removes characters of code 32 or less (code 0 included) at both ends.
QString Trim(QStringView text);
// The same, as a view into `text` (nothing copied).
QStringView TrimmedView(QStringView text);

// Length of the text in bytes of its GBK (code page 936) form: ASCII 1, Chinese 2.
qsizetype GbkLength(QStringView text);

// True when the text holds no lone half of a surrogate pair (a decoder fed a cut-off text
// can leave one).
bool IsWellFormedUtf16(QStringView text);

// Why a file the user chose cannot be opened, in plain words. A name whose bytes are not
// UTF-8 (GBK names from archives made on Windows) is shown with stand-in characters and
// cannot be reached by that name at all: the user is asked to rename the file.
QString CannotOpenFileText(const QString& path);

// Text to and from GBK bytes; characters GBK cannot hold become "?".
QByteArray ToGbk(QStringView text);
QString FromGbk(QByteArrayView bytes);

// What DecodeTextFile does with bytes that do not decode in the encoding it settled on.
enum class TextFileDecoding {
    Strict,  // the file is unreadable (contact files: no contact is read wrong)
    Lenient, // they become U+FFFD (recipient lists: every file gives its numbers)
};

// The text of a whole text file, by one rule: the encoding its byte order mark names (UTF-8,
// UTF-16 LE or BE), else UTF-8 when all of it is UTF-8, else GB18030 (GBK and its superset).
// Nothing only under Strict, for a file that is none of these.
std::optional<QString> DecodeTextFile(QByteArrayView bytes, TextFileDecoding policy);

// One item found by ScanDelimited. `text` points into the scanned text; when
// `hasDoubledQuotes` is set the item came from a quoted run and every "" in it
// stands for one ", and when `dropLast` is set its last character (code point) does not belong to it.
struct DelimitedItem
{
    QStringView text;
    bool hasDoubledQuotes = false;
    bool dropLast = false;

    QString toString() const;
};

// Walks the items of a delimited text and calls onItem(const DelimitedItem&) for each:
// leading codes 1-32 are skipped; a quoted item runs to the next quote that is not
// doubled (unclosed: the rest less its last character); a plain item runs to the
// delimiter or a code 1-32; a delimiter that ends the text adds one empty item.
template <typename OnItem> void ScanDelimited(QStringView text, QChar delimiter, OnItem&& onItem)
{
    const char16_t* const begin = text.utf16();
    const char16_t* const end = begin + text.size();
    const char16_t delim = delimiter.unicode();
    const char16_t* p = begin;

    while (p != end && IsBlankCode(*p))
        ++p;
    while (p != end) {
        if (*p == u'"') {
            const char16_t* const start = ++p;
            bool doubled = false;
            for (;;) {
                while (p != end && *p != u'"')
                    ++p;
                if (p == end) {
                    onItem(DelimitedItem{QStringView(start, p), doubled, true});
                    break;
                }
                if (p + 1 != end && p[1] == u'"') {
                    doubled = true;
                    p += 2;
                    continue;
                }
                onItem(DelimitedItem{QStringView(start, p), doubled, false});
                ++p;
                break;
            }
        } else {
            const char16_t* const start = p;
            while (p != end && *p != delim && !IsBlankCode(*p))
                ++p;
            onItem(DelimitedItem{QStringView(start, p), false, false});
        }
        while (p != end && IsBlankCode(*p))
            ++p;
        if (p != end && *p == delim) {
            if (p + 1 == end)
                onItem(DelimitedItem{QStringView(p + 1, p + 1), false, false});
            ++p;
            while (p != end && IsBlankCode(*p))
                ++p;
        }
    }
}

// The items of a delimited text, as ScanDelimited finds them.
QStringList SplitDelimited(QStringView text, QChar delimiter);

// The number of items SplitDelimited would return, without building them.
qsizetype CountDelimited(QStringView text, QChar delimiter);
