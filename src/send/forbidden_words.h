#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>

// One occurrence of a forbidden word in a text, in UTF-16 code units.
struct ForbiddenWordMatch
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype word = 0; // index into ForbiddenWords::words()
};

// A stretch of text that holds forbidden words: what the message box underlines.
struct ForbiddenSpan
{
    qsizetype start = 0;
    qsizetype end = 0; // one past the last code unit
};

// The words the gateway refuses (keyword.txt), found in a message in one pass over its
// UTF-16 code units whatever their number (a multi-pattern automaton, built once). Matching
// is exact and case-sensitive, as at the gateway. Copies share the automaton.
class ForbiddenWords
{
public:
    ForbiddenWords() = default;
    // Blank words and repeats are left out.
    explicit ForbiddenWords(const QStringList& words);

    // The words of a keyword file: one a line, trimmed; blank lines and lines that begin
    // with # are left out.
    static QStringList ParseList(QStringView text);
    // The keyword file (UTF-8 or GBK); no words when it is missing or cannot be read.
    static ForbiddenWords ReadFile(const QString& path);

    bool isEmpty() const { return m_words.isEmpty(); }
    const QStringList& words() const { return m_words; }

    // Every occurrence, overlapping ones included, ordered by where they end (the longer
    // first where two end together).
    QList<ForbiddenWordMatch> Matches(QStringView text) const;
    // The stretches covered by occurrences, joined where they overlap or touch, in order.
    QList<ForbiddenSpan> Spans(QStringView text) const;
    // The distinct words the text holds, in the order of Matches.
    QStringList WordsIn(QStringView text) const;

private:
    struct Automaton;

    template <typename OnEnd> void scan(QStringView text, OnEnd&& onEnd) const;

    QStringList m_words;
    std::shared_ptr<const Automaton> m_automaton;
};

// The keyword file as last read; read again only when its modification time or size
// changed (or it appeared or went), so that a key press never reads the file.
class ForbiddenWordsFile
{
public:
    explicit ForbiddenWordsFile(QString path);

    // Reads the file again when it changed; true when the words may have changed.
    bool refresh();
    const QString& path() const { return m_path; }
    const ForbiddenWords& words() const { return m_words; }

private:
    QString m_path;
    bool m_read = false;
    bool m_exists = false;
    QDateTime m_modified;
    qint64 m_size = -1;
    ForbiddenWords m_words;
};
