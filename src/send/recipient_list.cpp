#include "send/recipient_list.h"

#include "common/error.h"
#include "common/text.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// A chunk grows to about this many characters before the next line starts a new one; a
// chunk left smaller than kChunkMin by an edit is joined with the next.
constexpr qsizetype kChunkTarget = 16 * 1024;
constexpr qsizetype kChunkMin = 4 * 1024;

// The token scanner of the delimited split (comma delimiter), as a state machine over the
// text with spaces removed. A character is a blank (codes 1 to 31; the space is skipped
// before), the comma, the double quote or anything else.
enum State : std::uint8_t { Expect, JustDelimited, Plain, AfterItem, Quoted, QuoteInQuoted };
enum CharClass : std::uint8_t { Blank, Comma, Quote, Other };

constexpr std::uint8_t kAdd = 8; // the transition starts a token

// Next state, with kAdd set when the character starts a token.
constexpr std::uint8_t kTransition[TokenCountSummary::kStates][4] = {
    // Expect: before the first item, or after a delimiter and the blanks that follow it;
    // a comma here ends an empty item.
    {Expect, JustDelimited | kAdd, Quoted | kAdd, Plain | kAdd},
    // JustDelimited: the last character was a delimiter; at the very end it adds an empty item.
    {Expect, JustDelimited | kAdd, Quoted | kAdd, Plain | kAdd},
    // Plain: inside an unquoted item (a quote there belongs to the item).
    {AfterItem, JustDelimited, Plain, Plain},
    // AfterItem: an item ended and blanks followed; a comma is its delimiter.
    {AfterItem, JustDelimited, Quoted | kAdd, Plain | kAdd},
    // Quoted: inside a quoted item; blanks and commas belong to it.
    {Quoted, Quoted, QuoteInQuoted, Quoted},
    // QuoteInQuoted: a quote inside a quoted item: doubled, or the item's end.
    {AfterItem, JustDelimited, Quoted, Plain | kAdd},
};

constexpr std::array<std::uint8_t, 128> makeClassTable()
{
    std::array<std::uint8_t, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[std::size_t(c)] = (c >= 1 && c <= 32) ? Blank : c == ',' ? Comma : c == '"' ? Quote : Other;
    return table;
}
constexpr std::array<std::uint8_t, 128> kClass = makeClassTable();

// Lines of `text` joined by LF: CR LF and a lone CR become LF.
QString normaliseBreaks(QStringView text, qsizetype* lines)
{
    QString out;
    if (!text.contains(u'\r')) {
        out = text.toString();
    } else {
        out.resize(text.size());
        char16_t* to = reinterpret_cast<char16_t*>(out.data());
        const char16_t* from = text.utf16();
        const char16_t* const end = from + text.size();
        while (from != end) {
            const char16_t c = *from++;
            if (c == u'\r') {
                *to++ = u'\n';
                if (from != end && *from == u'\n')
                    ++from;
            } else {
                *to++ = c;
            }
        }
        out.truncate(to - reinterpret_cast<const char16_t*>(out.constData()));
    }
    if (lines)
        *lines = out.count(u'\n') + 1;
    return out;
}

// Offset of the first character of line `row` in a text of lines joined by LF.
qsizetype lineStart(QStringView text, qsizetype row)
{
    qsizetype pos = 0;
    while (row-- > 0)
        pos = text.indexOf(u'\n', pos) + 1;
    return pos;
}

qsizetype lineEnd(QStringView text, qsizetype start)
{
    const qsizetype end = text.indexOf(u'\n', start);
    return end < 0 ? text.size() : end;
}

// A line of at most 16 digits as an integer that orders like the text: each digit takes
// four bits as digit + 1, from the top, and a shorter line is padded with 0, which sorts
// before every digit.
constexpr qsizetype kPackedDigits = 16;

std::uint64_t packDigits(QStringView digits)
{
    std::uint64_t key = 0;
    for (qsizetype i = 0; i < kPackedDigits; ++i)
        key = (key << 4) | (i < digits.size() ? std::uint64_t(digits[i].unicode() - u'0' + 1) : 0);
    return key;
}

bool isDigitsOnly(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// --- TokenCountSummary

TokenCountSummary TokenCountSummary::Of(QStringView text)
{
    // All six starting states are run side by side over the one pass. After a blank every
    // state is one that a further blank keeps, and likewise after any other plain
    // character, so only the first of a run of such characters is worked through.
    std::array<std::uint8_t, kStates> state{Expect, JustDelimited, Plain, AfterItem, Quoted, QuoteInQuoted};
    std::array<qint64, kStates> tokens{};
    std::uint8_t previous = Comma; // no run yet
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u' ')
            continue;
        const std::uint8_t cls = c < 128 ? kClass[c] : std::uint8_t(Other);
        if (cls == previous && (cls == Other || cls == Blank))
            continue;
        previous = cls;
        for (std::size_t s = 0; s < std::size_t(kStates); ++s) {
            const std::uint8_t t = kTransition[state[s]][cls];
            state[s] = t & 7;
            tokens[s] += t >> 3;
        }
    }
    TokenCountSummary summary;
    summary.endState = state;
    summary.tokens = tokens;
    return summary;
}

qint64 TokenCountSummary::TokensAtEnd(std::uint8_t state)
{
    return state == JustDelimited ? 1 : 0;
}

std::uint8_t TokenCountSummary::AfterLineBreak(std::uint8_t state)
{
    return kTransition[state][Blank] & 7;
}

// --- RecipientList

RecipientList::RecipientList(QObject* parent) : QObject(parent)
{
    m_chunks.push_back(Chunk{QString(), 1, TokenCountSummary::Of({})});
}

RecipientList::~RecipientList() = default;

QString RecipientList::Text() const
{
    qsizetype size = 0;
    for (const Chunk& chunk : m_chunks)
        size += chunk.text.size();
    QString text;
    text.reserve(size + m_lineCount);
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (i > 0)
            text.append(u"\r\n");
        const QStringView chunk = m_chunks[i].text;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype end = chunk.indexOf(u'\n', pos);
            if (end < 0) {
                text.append(chunk.sliced(pos));
                break;
            }
            text.append(chunk.sliced(pos, end - pos));
            text.append(u"\r\n");
            pos = end + 1;
        }
    }
    return text;
}

void RecipientList::SetText(QStringView text)
{
    resetTo(normaliseBreaks(text, nullptr));
}

RecipientList::Position RecipientList::locate(qsizetype row) const
{
    Position pos;
    while (pos.chunk + 1 < m_chunks.size() && row >= m_chunks[pos.chunk].lines) {
        row -= m_chunks[pos.chunk].lines;
        ++pos.chunk;
    }
    pos.rowInChunk = row;
    return pos;
}

QString RecipientList::Line(qsizetype row) const
{
    if (row < 0 || row >= m_lineCount)
        return {};
    const Position pos = locate(row);
    const QStringView text = m_chunks[pos.chunk].text;
    const qsizetype start = lineStart(text, pos.rowInChunk);
    return text.sliced(start, lineEnd(text, start) - start).toString();
}

QString RecipientList::LinesText(qsizetype first, qsizetype count, QStringView separator) const
{
    first = std::clamp<qsizetype>(first, 0, m_lineCount);
    count = std::clamp<qsizetype>(count, 0, m_lineCount - first);
    QString out;
    if (count == 0)
        return out;
    Position pos = locate(first);
    qsizetype start = lineStart(m_chunks[pos.chunk].text, pos.rowInChunk);
    for (qsizetype n = 0; n < count; ++n) {
        const QStringView text = m_chunks[pos.chunk].text;
        if (n > 0)
            out.append(separator);
        const qsizetype end = lineEnd(text, start);
        out.append(text.sliced(start, end - start));
        if (end == text.size()) {
            ++pos.chunk;
            start = 0;
        } else {
            start = end + 1;
        }
    }
    return out;
}

qsizetype RecipientList::Length() const
{
    qsizetype length = qsizetype(m_chunks.size()) - 1;
    for (const Chunk& chunk : m_chunks)
        length += chunk.text.size();
    return length;
}

qsizetype RecipientList::LineOffset(qsizetype row) const
{
    if (row <= 0)
        return 0;
    if (row >= m_lineCount)
        return Length() + 1;
    qsizetype offset = 0;
    std::size_t chunk = 0;
    while (row >= m_chunks[chunk].lines) {
        row -= m_chunks[chunk].lines;
        offset += m_chunks[chunk].text.size() + 1;
        ++chunk;
    }
    return offset + lineStart(m_chunks[chunk].text, row);
}

qsizetype RecipientList::LineAtOffset(qsizetype offset) const
{
    qsizetype row = 0;
    offset = std::max<qsizetype>(offset, 0);
    for (std::size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        const QStringView text = m_chunks[chunk].text;
        if (offset <= text.size() || chunk + 1 == m_chunks.size())
            return row + text.first(std::min(offset, text.size())).count(u'\n');
        offset -= text.size() + 1;
        row += m_chunks[chunk].lines;
    }
    return row;
}

void RecipientList::ReplaceLines(qsizetype first, qsizetype removed, QStringView lines)
{
    qsizetype insertedLines = 0;
    const QString normalised = normaliseBreaks(lines, &insertedLines);
    first = std::clamp<qsizetype>(first, 0, m_lineCount);
    removed = std::clamp<qsizetype>(removed, 0, m_lineCount - first);
    replace(first, removed, &normalised, insertedLines);
}

void RecipientList::RemoveLines(qsizetype first, qsizetype count)
{
    first = std::clamp<qsizetype>(first, 0, m_lineCount);
    count = std::clamp<qsizetype>(count, 0, m_lineCount - first);
    if (count > 0)
        replace(first, count, nullptr, 0);
}

void RecipientList::replace(qsizetype first, qsizetype removed, const QString* normalisedLines, qsizetype insertedLines)
{
    // The changed lines are rebuilt together with the rest of the chunks they lie in:
    // prefix (lines of the first chunk before `first`), the new lines, and suffix (lines of
    // the last chunk after the removed ones).
    std::size_t firstChunk = 0;
    qsizetype prefixLines = 0;
    if (first < m_lineCount) {
        const Position pos = locate(first);
        firstChunk = pos.chunk;
        prefixLines = pos.rowInChunk;
    } else {
        firstChunk = m_chunks.size() - 1;
        prefixLines = m_chunks.back().lines;
    }
    std::size_t lastChunk = firstChunk;
    qsizetype suffixRow = prefixLines; // first line of the suffix in the last chunk
    if (removed > 0) {
        const Position pos = locate(first + removed - 1);
        lastChunk = pos.chunk;
        suffixRow = pos.rowInChunk + 1;
    }

    QString combined;
    qsizetype combinedLines = 0;
    auto appendGroup = [&combined, &combinedLines](QStringView text, qsizetype lines) {
        if (lines == 0)
            return;
        if (combinedLines > 0)
            combined.append(u'\n');
        combined.append(text);
        combinedLines += lines;
    };
    const QStringView firstText = m_chunks[firstChunk].text;
    const QStringView lastText = m_chunks[lastChunk].text;
    const qsizetype suffixLines = m_chunks[lastChunk].lines - suffixRow;
    const qsizetype suffixStart = suffixLines > 0 ? lineStart(lastText, suffixRow) : lastText.size();
    const qsizetype prefixEnd = prefixLines == m_chunks[firstChunk].lines ? firstText.size()
                                : prefixLines > 0                         ? lineStart(firstText, prefixLines) - 1
                                                                          : 0;
    combined.reserve(prefixEnd + (normalisedLines ? normalisedLines->size() : 0) + (lastText.size() - suffixStart) + 2);
    appendGroup(firstText.first(prefixEnd), prefixLines);
    if (normalisedLines)
        appendGroup(*normalisedLines, insertedLines);
    appendGroup(lastText.sliced(suffixStart), suffixLines);
    // Many small edits would leave many small chunks: a small result takes in the next chunk.
    if (combined.size() < kChunkMin && lastChunk + 1 < m_chunks.size()) {
        ++lastChunk;
        appendGroup(m_chunks[lastChunk].text, m_chunks[lastChunk].lines);
    }

    std::vector<Chunk> rebuilt;
    if (combinedLines > 0)
        cutChunks(combined, rebuilt);
    m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(firstChunk), m_chunks.begin() + std::ptrdiff_t(lastChunk) + 1);
    m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(firstChunk), std::make_move_iterator(rebuilt.begin()),
                    std::make_move_iterator(rebuilt.end()));

    m_lineCount += insertedLines - removed;
    qsizetype reportedInserted = insertedLines;
    if (m_chunks.empty()) {
        // Every line went: the list is one empty line, like an empty text box.
        m_chunks.push_back(Chunk{QString(), 1, TokenCountSummary::Of({})});
        m_lineCount = 1;
        reportedInserted = 1;
    }
    const qint64 oldCount = m_count;
    recount();
    emit linesReplaced(first, removed, reportedInserted);
    if (m_count != oldCount)
        emit countChanged(m_count);
}

void RecipientList::resetTo(const QString& normalisedText)
{
    const qsizetype oldLines = m_lineCount;
    const qint64 oldCount = m_count;
    std::vector<Chunk> chunks;
    cutChunks(normalisedText, chunks);
    m_chunks = std::move(chunks);
    m_lineCount = 0;
    for (const Chunk& chunk : m_chunks)
        m_lineCount += chunk.lines;
    recount();
    emit linesReplaced(0, oldLines, m_lineCount);
    if (m_count != oldCount)
        emit countChanged(m_count);
}

void RecipientList::recount()
{
    std::uint8_t state = TokenCountSummary::kStartState;
    qint64 tokens = 0;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (i > 0)
            state = TokenCountSummary::AfterLineBreak(state);
        const TokenCountSummary& summary = m_chunks[i].summary;
        tokens += summary.tokens[state];
        state = summary.endState[state];
    }
    m_count = tokens + TokenCountSummary::TokensAtEnd(state);
}

void RecipientList::cutChunks(const QString& text, std::vector<Chunk>& out)
{
    const QStringView view = text;
    qsizetype pos = 0;
    for (;;) {
        qsizetype end = view.size();
        if (view.size() - pos > kChunkTarget) {
            const qsizetype lineBreak = view.indexOf(u'\n', pos + kChunkTarget);
            if (lineBreak >= 0)
                end = lineBreak;
        }
        const QStringView piece = view.sliced(pos, end - pos);
        out.push_back(Chunk{piece.toString(), piece.count(u'\n') + 1, TokenCountSummary::Of(piece)});
        if (end == view.size())
            break;
        pos = end + 1;
    }
}

void RecipientList::AppendLine(QStringView number)
{
    // An empty last line (the list is empty, or ends with a line break) takes the number.
    const QString last = Line(m_lineCount - 1);
    if (last.isEmpty())
        ReplaceLines(m_lineCount - 1, 1, number);
    else
        ReplaceLines(m_lineCount, 0, number);
}

void RecipientList::AppendLines(const QStringList& numbers)
{
    if (!numbers.isEmpty())
        AppendLine(numbers.join(u'\n'));
}

bool RecipientList::AcceptTyped(QStringView entry)
{
    if (entry.size() < 10 || entry.size() > kTypedNumberMaxLength)
        return false;
    if (entry.front() != u'0' && entry.front() != u'1')
        return false;
    AppendLine(entry);
    return true;
}

bool RecipientList::IsTypedNumberKey(char16_t key)
{
    return (key >= u'0' && key <= u'9') || key == 8 || key == 13;
}

qint64 RecipientList::RemoveNumbers(const QSet<QString>& numbers)
{
    if (numbers.isEmpty())
        return 0;
    qint64 removed = 0;
    QStringList kept;
    kept.reserve(m_lineCount);
    QString prepared;
    for (const QString& line : Text().split(u"\r\n"_s)) {
        prepared = line;
        prepared.remove(u' ').remove(u'\'');
        QStringList others;
        qint64 matched = 0;
        ScanDelimited(prepared, u',', [&](const DelimitedItem& item) {
            const QString token = Trim(item.toString());
            if (numbers.contains(token))
                ++matched;
            else if (!token.isEmpty())
                others.append(token);
        });
        if (matched == 0) {
            kept.append(line);
            continue;
        }
        removed += matched;
        if (!others.isEmpty())
            kept.append(others.join(u','));
    }
    if (removed > 0)
        SetText(kept.join(u"\r\n"_s));
    return removed;
}

void RecipientList::RemoveDuplicateLines()
{
    std::vector<QStringView> lines;
    lines.reserve(std::size_t(m_lineCount));
    for (const Chunk& chunk : m_chunks) {
        const QStringView text = chunk.text;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype end = lineEnd(text, pos);
            lines.push_back(text.sliced(pos, end - pos));
            if (end == text.size())
                break;
            pos = end + 1;
        }
    }
    // A list that ends with a line break has an empty last line, which is no number.
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.pop_back();

    // Ties of the case-blind order are broken by the exact text, so that equal lines always
    // end up next to each other and every duplicate goes.
    const QLocale locale;
    const bool digitsOnly = std::all_of(lines.begin(), lines.end(), isDigitsOnly);
    const bool shortLines =
        std::all_of(lines.begin(), lines.end(), [](QStringView line) { return line.size() <= kPackedDigits; });
    if (digitsOnly && shortLines) {
        // Lines of digits sort in any collation as they do character by character; up to
        // 16 of them pack into one integer with the same order.
        std::vector<std::pair<std::uint64_t, QStringView>> packed;
        packed.reserve(lines.size());
        for (QStringView line : lines)
            packed.emplace_back(packDigits(line), line);
        std::sort(packed.begin(), packed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < lines.size(); ++i)
            lines[i] = packed[i].second;
    } else if (digitsOnly) {
        std::sort(lines.begin(), lines.end(), [](QStringView a, QStringView b) { return a.compare(b) < 0; });
    } else if (locale.language() == QLocale::C) {
        std::sort(lines.begin(), lines.end(), [](QStringView a, QStringView b) {
            const int blind = a.compare(b, Qt::CaseInsensitive);
            return blind != 0 ? blind < 0 : a.compare(b) < 0;
        });
    } else {
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(lines.size());
        for (QStringView line : lines)
            keys.push_back(collator.sortKey(line.toString()));
        std::vector<std::size_t> order(lines.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int blind = keys[a].compare(keys[b]);
            return blind != 0 ? blind < 0 : lines[a].compare(lines[b]) < 0;
        });
        std::vector<QStringView> sorted;
        sorted.reserve(lines.size());
        for (std::size_t i : order)
            sorted.push_back(lines[i]);
        lines = std::move(sorted);
    }

    QString text;
    qsizetype size = 0;
    for (QStringView line : lines)
        size += line.size() + 1;
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            if (lines[i] == lines[i - 1])
                continue;
            text.append(u'\n');
        }
        text.append(lines[i]);
    }
    resetTo(text);
}

void RecipientList::DeleteLine(qsizetype row)
{
    if (row >= 0 && row < m_lineCount)
        RemoveLines(row, 1);
}

void RecipientList::Clear()
{
    resetTo(QString());
}

void RecipientList::LoadFromFile(const QString& path)
{
    QFile file(path);
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QuilloError(CannotOpenFileText(path));
    if (file.size() > kMaxFileBytes)
        throw QuilloError(u"文件“%1”太大，不能作为号码列表读入。"_s.arg(shownPath));
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw QuilloError(u"无法读取文件“%1”，请检查磁盘后再试。"_s.arg(shownPath));
    if (bytes.size() > kMaxFileBytes)
        throw QuilloError(u"文件“%1”太大，不能作为号码列表读入。"_s.arg(shownPath));
    const QString text = *DecodeTextFile(bytes, TextFileDecoding::Lenient);
    resetTo(normaliseBreaks(text, nullptr));
}

QStringList RecipientList::ExportTokens() const
{
    if (IsEmpty())
        return {};
    QString prepared;
    qsizetype size = 0;
    for (const Chunk& chunk : m_chunks)
        size += chunk.text.size() + 1;
    prepared.reserve(size);
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (i > 0)
            prepared.append(u',');
        const QStringView text = m_chunks[i].text;
        qsizetype from = 0;
        for (qsizetype pos = 0; pos <= text.size(); ++pos) {
            const char16_t c = pos < text.size() ? text[pos].unicode() : u'\n';
            if (c != u'\n' && c != u';' && c != u' ')
                continue;
            prepared.append(text.sliced(from, pos - from));
            if (pos < text.size() && c != u' ')
                prepared.append(u',');
            from = pos + 1;
        }
    }
    return SplitTokens(prepared);
}

QStringList RecipientList::SplitTokens(QStringView prepared)
{
    return SplitDelimited(prepared, u',');
}

bool RecipientList::IsDeliverable(QStringView token)
{
    // A GBK character takes one or two bytes, and a UTF-16 pair stands for one character.
    if (token.size() < 5 || token.size() > 24)
        return false;
    const qsizetype bytes = GbkLength(token);
    return bytes >= 10 && bytes <= 12;
}
