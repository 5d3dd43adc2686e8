#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <vector>

// How the token count runs through a stretch of text: for each state the token scanner may
// be in when the stretch begins, the state it is in at its end and the tokens it counted.
// Summaries of consecutive stretches compose, so the count of the whole list is the
// composition of the summaries of its chunks.
struct TokenCountSummary
{
    static constexpr int kStates = 6;

    std::array<std::uint8_t, kStates> endState{};
    std::array<qint64, kStates> tokens{};

    // The summary of `text` (spaces are skipped, as the count removes them first).
    static TokenCountSummary Of(QStringView text);
    // The state the scanner starts in, and the tokens a stretch ending in `state` adds at
    // the very end of the text (a delimiter as the last character adds one empty token).
    static constexpr std::uint8_t kStartState = 0;
    static qint64 TokensAtEnd(std::uint8_t state);
    // The state after one line break (a blank) read in `state`.
    static std::uint8_t AfterLineBreak(std::uint8_t state);
};

// The send page's list of recipient numbers (the box `mob`) and its token count (`hm`).
//
// The list is a text of lines; Text() joins them with CR LF. Any character may occur and
// nothing is validated. It is held in chunks of whole lines (about 16,000 characters each),
// each with its TokenCountSummary, so that an edit re-reads only the chunks it touches and
// Count() is ready at once: a one-line edit in a list of 1,000,000 numbers costs well under
// a millisecond, and the list takes about 2 bytes per character of its text.
//
// Lines are numbered from 0 and there is always at least one line: an empty list is one
// empty line. CR LF, a lone CR and a lone LF all end a line; they all count as blanks, so
// the count is the same as for the text as it was given.
//
// Page binding (TForm3). The page keeps one RecipientList for the run, shows countChanged
// in `hm`, and its box `mob` is a NumberListEdit over the list: the box paints the lines in
// view with Line()/LinesText(), makes each edit with ReplaceLines and repaints on
// linesReplaced, so no second copy of the text exists. (A QPlainTextEdit kept equal to the
// list in both directions was measured at 586 MB and 3.7 s to load for 1,000,000 numbers;
// see docs/PERFORMANCE.md.)
//
// Buttons: "过滤重号" RemoveDuplicateLines(); "删除选中号码" DeleteLine(the caret's line);
// "清空号码" Clear(); "文本中提取" LoadFromFile(path), catching QuilloError to show it;
// "导出号码" ExportTokens(); the entry box `inmob` on Enter: AcceptTyped(text), and on false
// the box "号码格式有误！". The send job takes Text() and Count() (see SendInputs).
//
// Belongs to the window thread, like the page.
class RecipientList : public QObject
{
    Q_OBJECT

public:
    // Longest text the entry box `inmob` holds.
    static constexpr int kTypedNumberMaxLength = 12;
    // Largest file LoadFromFile reads (far above any real list; keeps a wrong file from
    // exhausting memory).
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;

    explicit RecipientList(QObject* parent = nullptr);
    ~RecipientList() override;

    // --- the text
    QString Text() const; // lines joined by CR LF
    void SetText(QStringView text);
    bool IsEmpty() const { return m_lineCount == 1 && m_chunks.front().text.isEmpty(); }
    qsizetype LineCount() const { return m_lineCount; }
    // One line without its line break; empty for a row that does not exist.
    QString Line(qsizetype row) const;
    // `count` lines from `first`, joined by `separator`.
    QString LinesText(qsizetype first, qsizetype count, QStringView separator = u"\n") const;

    // Character offsets in the lines joined by LF (how the box shows the text), found from
    // the chunks' sizes without joining them: the text's length, the offset of line `row`'s
    // first character (a row past the last one counts as one more line after a line break,
    // at Length() + 1), and the line that holds `offset` (clipped to the text; an offset on
    // a line break belongs to the line the break ends).
    qsizetype Length() const;
    qsizetype LineOffset(qsizetype row) const;
    qsizetype LineAtOffset(qsizetype offset) const;

    // Edits by lines, for the page's text box. ReplaceLines puts the lines of `lines` (CR LF,
    // CR or LF between them; an empty text is one empty line) in place of `removed` lines
    // from `first`; `first` may be LineCount() to add after the last line. RemoveLines takes
    // lines out. Out-of-range values are clipped. Both emit linesReplaced and, when the
    // count changed, countChanged.
    void ReplaceLines(qsizetype first, qsizetype removed, QStringView lines);
    void RemoveLines(qsizetype first, qsizetype count);

    // --- the operations of the page and of the pages that fill the list
    // Number of recipient tokens of the text with every space removed; kept up to date.
    qint64 Count() const { return m_count; }
    // Adds `number` as a line at the end (into the last line when that is empty).
    void AppendLine(QStringView number);
    // The same for many numbers, with one change notification.
    void AppendLines(const QStringList& numbers);
    // The rule of the entry box: at least 10 and at most 12 characters, the first "0" or
    // "1"; an accepted entry is appended as one line. Nothing else is tested (pasted text
    // is not filtered).
    bool AcceptTyped(QStringView entry);
    // The keys the entry box lets through: digits, Backspace (8) and Enter (13).
    static bool IsTypedNumberKey(char16_t key);
    // Sorts the lines without regard to letter case in the user's collation and drops every
    // line exactly equal to the one before it; lines that differ in case or spaces stay. A
    // line break at the very end ends the last line; it starts no empty one.
    void RemoveDuplicateLines();
    // Takes every token that is one of `numbers` out of the list, matched as the send job cuts
    // tokens (spaces and single quotes removed, blanks trimmed): a line left without a token
    // goes, a line with other tokens keeps them, joined by ",". Returns the tokens removed.
    qint64 RemoveNumbers(const QSet<QString>& numbers);
    // Removes the line `row`; nothing happens when there is no such line.
    void DeleteLine(qsizetype row);
    void Clear();
    // Replaces the text by a file's content: UTF-8 when the file starts with a UTF-8 byte
    // order mark or is valid UTF-8, else GBK. Throws QuilloError (list unchanged) when the
    // file cannot be read.
    void LoadFromFile(const QString& path);
    // The list as the spreadsheet export takes it: LF made a comma, spaces and CR removed,
    // ";" made a comma, then the token split; empty tokens included. Empty list: no tokens.
    QStringList ExportTokens() const;

    // The token split: SplitDelimited with the comma.
    static QStringList SplitTokens(QStringView prepared);
    // A token the send job delivers to: 10 to 12 bytes in GBK.
    static bool IsDeliverable(QStringView token);

signals:
    // `removed` lines from `first` were replaced by `inserted` lines (line numbers of the
    // text before and after the change); emitted after every change.
    void linesReplaced(qsizetype first, qsizetype removed, qsizetype inserted);
    void countChanged(qint64 count);

private:
    struct Chunk
    {
        QString text; // lines joined by LF, no LF at the end
        qsizetype lines = 1;
        TokenCountSummary summary;
    };

    struct Position
    {
        std::size_t chunk = 0;
        qsizetype rowInChunk = 0;
    };

    Position locate(qsizetype row) const;
    void replace(qsizetype first, qsizetype removed, const QString* normalisedLines, qsizetype insertedLines);
    void resetTo(const QString& normalisedText);
    void recount();
    static void cutChunks(const QString& text, std::vector<Chunk>& out);

    std::vector<Chunk> m_chunks;
    qsizetype m_lineCount = 1;
    qint64 m_count = 0;
};
