#include "send/forbidden_words.h"

#include "common/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

// Aho-Corasick over UTF-16 code units. The trie's edges lie sorted per node in flat arrays;
// the root, where most steps land, has a full table of 65536 entries.
struct ForbiddenWords::Automaton
{
    std::vector<qint32> rootNext;  // by code unit: the root's child, or 0
    std::vector<qint32> edgeBegin; // node n's edges: [edgeBegin[n], edgeBegin[n + 1])
    std::vector<char16_t> labels;
    std::vector<qint32> targets;
    std::vector<qint32> fail;   // the node of the longest proper suffix in the trie
    std::vector<qint32> wordAt; // the word that ends at the node, or -1
    std::vector<qint32> output; // the nearest node with a word on the fail chain (itself included), or -1

    qint32 child(qint32 node, char16_t c) const
    {
        if (node == 0)
            return rootNext[c];
        const auto first = labels.begin() + edgeBegin[size_t(node)];
        const auto last = labels.begin() + edgeBegin[size_t(node) + 1];
        const auto it = std::lower_bound(first, last, c);
        return it != last && *it == c ? targets[size_t(it - labels.begin())] : 0;
    }

    explicit Automaton(const QStringList& words)
    {
        // Words inserted in code-unit order add each node's children in order, so only the
        // last child can be the one to follow.
        std::vector<qint32> order(size_t(words.size()));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = qint32(i);
        std::ranges::sort(order, [&words](qint32 a, qint32 b) {
            const QStringView x = words[a];
            const QStringView y = words[b];
            return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
        });
        std::vector<std::vector<std::pair<char16_t, qint32>>> children(1);
        wordAt.assign(1, -1);
        for (const qint32 w : order) {
            qint32 node = 0;
            for (const QChar ch : words[w]) {
                auto& edges = children[size_t(node)];
                if (edges.empty() || edges.back().first != ch.unicode()) {
                    edges.emplace_back(ch.unicode(), qint32(children.size()));
                    children.emplace_back();
                    wordAt.push_back(-1);
                }
                node = children[size_t(node)].back().second;
            }
            wordAt[size_t(node)] = w;
        }

        const size_t nodes = children.size();
        edgeBegin.reserve(nodes + 1);
        for (const auto& edges : children) {
            edgeBegin.push_back(qint32(labels.size()));
            for (const auto& [c, target] : edges) {
                labels.push_back(c);
                targets.push_back(target);
            }
        }
        edgeBegin.push_back(qint32(labels.size()));
        rootNext.assign(0x10000, 0);
        for (const auto& [c, target] : children[0])
            rootNext[c] = target;

        // Fail links breadth first: a node's fail target is shallower, so it is done before it.
        fail.assign(nodes, 0);
        output.assign(nodes, -1);
        std::vector<qint32> queue;
        queue.reserve(nodes);
        queue.push_back(0);
        for (size_t head = 0; head < queue.size(); ++head) {
            const qint32 node = queue[head];
            for (const auto& [c, target] : children[size_t(node)]) {
                qint32 f = fail[size_t(node)];
                if (node != 0) {
                    while (f != 0 && child(f, c) == 0)
                        f = fail[size_t(f)];
                    f = child(f, c);
                }
                fail[size_t(target)] = f;
                output[size_t(target)] = wordAt[size_t(target)] >= 0 ? target : output[size_t(f)];
                queue.push_back(target);
            }
        }
    }
};

ForbiddenWords::ForbiddenWords(const QStringList& words)
{
    QSet<QString> seen;
    for (const QString& word : words) {
        if (!word.isEmpty() && !seen.contains(word)) {
            seen.insert(word);
            m_words.append(word);
        }
    }
    if (!m_words.isEmpty())
        m_automaton = std::make_shared<const Automaton>(m_words);
}

QStringList ForbiddenWords::ParseList(QStringView text)
{
    QStringList words;
    for (const QStringView line : text.tokenize(u'\n')) {
        const QStringView word = TrimmedView(line);
        if (!word.isEmpty() && !word.startsWith(u'#'))
            words.append(word.toString());
    }
    return words;
}

ForbiddenWords ForbiddenWords::ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A stray byte spoils only its own line: the other words still count.
    return ForbiddenWords(ParseList(*DecodeTextFile(file.readAll(), TextFileDecoding::Lenient)));
}

// Calls onEnd(end, node) at each position `end` (one past the last code unit) where words
// end; `node` is the one of the longest, the others follow on its output chain.
template <typename OnEnd> void ForbiddenWords::scan(QStringView text, OnEnd&& onEnd) const
{
    if (!m_automaton)
        return;
    const Automaton& a = *m_automaton;
    qint32 state = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        qint32 next = a.child(state, c);
        while (next == 0 && state != 0) {
            state = a.fail[size_t(state)];
            next = a.child(state, c);
        }
        state = next;
        if (const qint32 node = a.output[size_t(state)]; node >= 0)
            onEnd(i + 1, node);
    }
}

QList<ForbiddenWordMatch> ForbiddenWords::Matches(QStringView text) const
{
    QList<ForbiddenWordMatch> matches;
    scan(text, [this, &matches](qsizetype end, qint32 node) {
        const Automaton& a = *m_automaton;
        for (; node >= 0; node = a.output[size_t(a.fail[size_t(node)])]) {
            const qint32 word = a.wordAt[size_t(node)];
            const qsizetype length = m_words[word].size();
            matches.append(ForbiddenWordMatch{end - length, length, word});
        }
    });
    return matches;
}

QList<ForbiddenSpan> ForbiddenWords::Spans(QStringView text) const
{
    QList<ForbiddenSpan> spans;
    scan(text, [this, &spans](qsizetype end, qint32 node) {
        // The longest word ending here reaches furthest back, possibly over earlier spans.
        qsizetype start = end - m_words[m_automaton->wordAt[size_t(node)]].size();
        while (!spans.isEmpty() && start <= spans.last().end) {
            start = std::min(start, spans.last().start);
            spans.removeLast();
        }
        spans.append(ForbiddenSpan{start, end});
    });
    return spans;
}

QStringList ForbiddenWords::WordsIn(QStringView text) const
{
    QStringList found;
    std::vector<bool> seen(size_t(m_words.size()), false);
    scan(text, [this, &found, &seen](qsizetype, qint32 node) {
        const Automaton& a = *m_automaton;
        for (; node >= 0; node = a.output[size_t(a.fail[size_t(node)])]) {
            const qint32 word = a.wordAt[size_t(node)];
            if (!seen[size_t(word)]) {
                seen[size_t(word)] = true;
                found.append(m_words[word]);
            }
        }
    });
    return found;
}

// --- ForbiddenWordsFile

ForbiddenWordsFile::ForbiddenWordsFile(QString path) : m_path(std::move(path)) {}

bool ForbiddenWordsFile::refresh()
{
    const QFileInfo info(m_path);
    const bool exists = info.exists();
    const QDateTime modified = exists ? info.lastModified() : QDateTime();
    const qint64 size = exists ? info.size() : -1;
    if (m_read && exists == m_exists && modified == m_modified && size == m_size)
        return false;
    m_read = true;
    m_exists = exists;
    m_modified = modified;
    m_size = size;
    m_words = exists ? ForbiddenWords::ReadFile(m_path) : ForbiddenWords();
    return true;
}
