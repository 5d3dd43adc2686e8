/*
 * Compiles a phone metadata pattern into a table with one row per state and one column per digit.
 * Parser reads the pattern by recursive descent (alternatives, sequence, repeated, atom) into a
 * Thompson automaton whose states carry either a digit bit set or empty edges. Compile then runs
 * subset construction, using Close to add the states reachable over empty edges, so each reachable
 * sorted set of states becomes one row. Both stages return nullopt past their size limit. The
 * match methods walk the table from row 0, one lookup per digit, and stop at kDead.
 */
#include "send/digit_pattern.h"

#include <algorithm>
#include <map>

namespace {

// A Thompson automaton: each state has either a digit transition or empty ones.
struct Nfa
{
    struct State
    {
        // Bit d set means digit d moves to `next`. A value of 0 comes from characters that can
        // never occur in a digit text, so that path never advances.
        std::uint16_t digits = 0; // the digits of the transition to `next`, a bit each
        std::int32_t next = -1;
        std::vector<std::int32_t> empty;
    };
    std::vector<State> states;

    std::int32_t add()
    {
        states.emplace_back();
        return std::int32_t(states.size() - 1);
    }
};

// A piece of automaton with one entry and one exit; link joins one exit to the next entry by an
// empty edge.
struct Fragment
{
    std::int32_t start;
    std::int32_t end; // no transition out of it yet
};

// Caps on the state counts. full() checks the first as pieces are built, and Compile checks the
// second as rows are added.
constexpr std::size_t kMaxNfaStates = 200'000;
constexpr std::size_t kMaxDfaStates = 100'000;
// The ten low bits, one for each of the digits 0 to 9.
constexpr std::uint16_t kAllDigits = 0x3FF;

class Parser
{
public:
    Parser(std::string_view text, Nfa& nfa) : m_text(text), m_nfa(nfa) {}

    std::optional<Fragment> parseWhole()
    {
        const auto whole = alternatives();
        // A stray ')' stops sequence and alternatives early, so text that is left unread makes the
        // whole pattern fail.
        if (!whole || m_at != m_text.size())
            return std::nullopt;
        return whole;
    }

private:
    bool full() const { return m_nfa.states.size() > kMaxNfaStates; }

    Fragment link(Fragment a, Fragment b)
    {
        m_nfa.states[std::size_t(a.end)].empty.push_back(b.start);
        return {a.start, b.end};
    }

    Fragment emptyFragment()
    {
        const std::int32_t s = m_nfa.add();
        return {s, s};
    }

    std::optional<Fragment> alternatives()
    {
        auto first = sequence();
        if (!first)
            return std::nullopt;
        if (m_at >= m_text.size() || m_text[m_at] != '|')
            return first;
        // With "|", a new start and end state fan out through empty edges to each branch and back.
        const std::int32_t start = m_nfa.add();
        const std::int32_t end = m_nfa.add();
        std::optional<Fragment> branch = first;
        for (;;) {
            m_nfa.states[std::size_t(start)].empty.push_back(branch->start);
            m_nfa.states[std::size_t(branch->end)].empty.push_back(end);
            if (m_at >= m_text.size() || m_text[m_at] != '|')
                return Fragment{start, end};
            ++m_at;
            branch = sequence();
            if (!branch)
                return std::nullopt;
        }
    }

    std::optional<Fragment> sequence()
    {
        // Starting from an empty fragment lets an empty branch, as in "1|" or "()", match the
        // empty text. The loop stops at '|' or ')', which are left for the callers.
        Fragment whole = emptyFragment();
        while (m_at < m_text.size() && m_text[m_at] != '|' && m_text[m_at] != ')') {
            const auto piece = repeated();
            if (!piece || full())
                return std::nullopt;
            whole = link(whole, *piece);
        }
        return whole;
    }

    std::optional<Fragment> repeated()
    {
        const std::size_t atomStart = m_at;
        auto atom = this->atom();
        if (!atom)
            return std::nullopt;
        const std::size_t atomEnd = m_at;
        // Another copy of the atom, parsed again from its text.
        const auto copy = [&]() -> std::optional<Fragment> {
            m_at = atomStart;
            auto again = this->atom();
            m_at = atomEnd;
            return again;
        };
        if (m_at >= m_text.size())
            return atom;
        const char q = m_text[m_at];
        int least = 1, most = 1; // most < 0: no upper bound
        if (q == '?') {
            least = 0, ++m_at;
        } else if (q == '*') {
            least = 0, most = -1, ++m_at;
        } else if (q == '+') {
            most = -1, ++m_at;
        } else if (q == '{') {
            if (!bounds(least, most))
                return std::nullopt;
        } else {
            return atom;
        }
        const std::size_t after = m_at;
        // Repeats of the atom: `least` in a row, then optional ones or a loop.
        Fragment whole = emptyFragment();
        std::optional<Fragment> next = atom;
        // Example "\d{2,4}": least 2, most 4. Two copies are linked in a row, then two optional
        // copies follow, each with an empty edge from the point before it to `end`, so 2, 3 or 4
        // digits reach `end`.
        for (int i = 0; i < least; ++i) {
            // The first mandatory repeat uses the atom already parsed; later ones use fresh
            // copies.
            if (i > 0 && !(next = copy()))
                return std::nullopt;
            whole = link(whole, *next);
            if (full())
                return std::nullopt;
        }
        const bool atomUsed = least > 0;
        if (most < 0) {
            // For "*" the atom is still unused, so it becomes the loop itself; for "+" it already
            // served as the mandatory repeat, so the loop is a new copy. The loop's exit leads
            // back to its start and on to `end`.
            auto loop = atomUsed ? copy() : atom;
            if (!loop)
                return std::nullopt;
            const std::int32_t end = m_nfa.add();
            m_nfa.states[std::size_t(whole.end)].empty.push_back(loop->start);
            m_nfa.states[std::size_t(whole.end)].empty.push_back(end);
            m_nfa.states[std::size_t(loop->end)].empty.push_back(loop->start);
            m_nfa.states[std::size_t(loop->end)].empty.push_back(end);
            whole.end = end;
        } else {
            const std::int32_t end = m_nfa.add();
            for (int i = least; i < most; ++i) {
                // For "?" (least 0, most 1) the original atom is the optional repeat.
                auto optional = (i == 0 && !atomUsed) ? atom : copy();
                if (!optional || full())
                    return std::nullopt;
                m_nfa.states[std::size_t(whole.end)].empty.push_back(end);
                whole = link(whole, *optional);
            }
            m_nfa.states[std::size_t(whole.end)].empty.push_back(end);
            whole.end = end;
        }
        // copy() leaves m_at at atomEnd, so the position is moved back past the quantifier.
        m_at = after;
        if (m_at < m_text.size() && (m_text[m_at] == '?' || m_text[m_at] == '+'))
            return std::nullopt; // lazy and possessive forms are not used by the metadata
        return whole;
    }

    bool bounds(int& least, int& most)
    {
        ++m_at; // '{'
        const auto number = [&](int& out) {
            const std::size_t begin = m_at;
            out = 0;
            // Reading stops once the value reaches 1000, and such a value fails. For example "{3}"
            // gives 3, while "{1000}" is refused.
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9' && out < 1000)
                out = out * 10 + (m_text[m_at++] - '0');
            return m_at > begin && out < 1000;
        };
        if (!number(least))
            return false;
        most = least;
        // "{n,}" has no upper bound (most -1); "{n,m}" requires m not below n.
        if (m_at < m_text.size() && m_text[m_at] == ',') {
            ++m_at;
            if (m_at < m_text.size() && m_text[m_at] == '}')
                most = -1;
            else if (!number(most) || most < least)
                return false;
        }
        if (m_at >= m_text.size() || m_text[m_at] != '}')
            return false;
        ++m_at;
        return true;
    }

    std::optional<Fragment> digitSet(std::uint16_t digits)
    {
        const std::int32_t start = m_nfa.add();
        const std::int32_t end = m_nfa.add();
        m_nfa.states[std::size_t(start)].digits = digits;
        m_nfa.states[std::size_t(start)].next = end;
        return Fragment{start, end};
    }

    std::optional<Fragment> atom()
    {
        if (m_at >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_at++];
        if (c == '(') {
            // A "(?:" group is parsed like a plain group; any other "(?" form is refused.
            if (m_text.substr(m_at, 2) == "?:")
                m_at += 2;
            else if (m_at < m_text.size() && m_text[m_at] == '?')
                return std::nullopt; // look-arounds and named groups
            auto inner = alternatives();
            if (!inner || m_at >= m_text.size() || m_text[m_at] != ')')
                return std::nullopt;
            ++m_at;
            return inner;
        }
        if (c == '[')
            return characterClass();
        if (c == '\\') {
            if (m_at >= m_text.size())
                return std::nullopt;
            const char e = m_text[m_at++];
            if (e == 'd')
                return digitSet(kAllDigits);
            if (e >= '0' && e <= '9')
                return std::nullopt; // a back-reference
            // Escaped punctuation is a literal character that is never a digit, so it matches
            // nothing.
            if (e == '-' || e == '.' || e == '(' || e == ')' || e == '+' || e == '*' || e == '?' || e == '[' ||
                e == ']' || e == '{' || e == '}' || e == '|' || e == '\\')
                return digitSet(0);
            return std::nullopt;
        }
        if (c >= '0' && c <= '9')
            return digitSet(std::uint16_t(1u << (c - '0')));
        if (c == '.')
            return digitSet(kAllDigits);
        if (c == '^' || c == '$' || c == ')' || c == '|' || c == '?' || c == '*' || c == '+' || c == '{' || c == '}')
            return std::nullopt;
        return digitSet(0); // a letter or sign: never in a text of digits
    }

    std::optional<Fragment> characterClass()
    {
        bool negated = false;
        if (m_at < m_text.size() && m_text[m_at] == '^')
            negated = true, ++m_at;
        std::uint16_t digits = 0;
        bool first = true;
        // A ']' right after "[" or "[^" is a member of the set, not its end.
        while (m_at < m_text.size() && (m_text[m_at] != ']' || first)) {
            first = false;
            char low = m_text[m_at++];
            if (low == '\\') {
                if (m_at >= m_text.size())
                    return std::nullopt;
                const char e = m_text[m_at++];
                if (e == 'd') {
                    digits |= kAllDigits;
                    continue;
                }
                if (e >= '0' && e <= '9')
                    return std::nullopt;
                low = e;
            } else if (low == '[') {
                return std::nullopt; // POSIX classes and nested sets
            }
            char high = low;
            // A '-' just before ']' is a literal member. A range with an escaped or lower upper
            // end is refused.
            if (m_at + 1 < m_text.size() && m_text[m_at] == '-' && m_text[m_at + 1] != ']') {
                high = m_text[m_at + 1];
                m_at += 2;
                if (high == '\\' || high < low)
                    return std::nullopt;
            }
            // Only the part of the range between '0' and '9' adds bits. For example "[0-9a-z]"
            // gives all digits, and "[a-z]" gives none.
            for (char d = std::max(low, '0'); d <= std::min(high, '9'); ++d)
                digits |= std::uint16_t(1u << (d - '0'));
        }
        if (m_at >= m_text.size())
            return std::nullopt;
        ++m_at; // ']'
        // A negated set is complemented within the ten digits only.
        return digitSet(negated ? std::uint16_t(~digits & kAllDigits) : digits);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    Nfa& m_nfa;
};

// Adds every state reachable over empty edges, visiting each once thanks to `in`. Sorting
// afterwards makes equal sets equal map keys and allows the binary_search in Compile.
void Close(const Nfa& nfa, std::vector<std::int32_t>& set)
{
    std::vector<std::int32_t> stack = set;
    std::vector<bool> in(nfa.states.size(), false);
    for (const std::int32_t s : set)
        in[std::size_t(s)] = true;
    while (!stack.empty()) {
        const std::int32_t s = stack.back();
        stack.pop_back();
        for (const std::int32_t t : nfa.states[std::size_t(s)].empty) {
            if (!in[std::size_t(t)]) {
                in[std::size_t(t)] = true;
                set.push_back(t);
                stack.push_back(t);
            }
        }
    }
    std::sort(set.begin(), set.end());
}

} // namespace

std::optional<DigitPattern> DigitPattern::Compile(std::string_view pattern)
{
    Nfa nfa;
    Parser parser(pattern, nfa);
    const auto whole = parser.parseWhole();
    if (!whole)
        return std::nullopt;

    // Every set of automaton states the digits can reach becomes one state of the table.
    DigitPattern compiled;
    // ids maps each state set to its row. `sets` holds the sets in row order, so the loop below
    // also handles rows discovered while it runs.
    std::map<std::vector<std::int32_t>, std::int32_t> ids;
    std::vector<std::vector<std::int32_t>> sets;
    std::vector<std::int32_t> start{whole->start};
    Close(nfa, start);
    ids.emplace(start, 0);
    sets.push_back(std::move(start));
    for (std::size_t id = 0; id < sets.size(); ++id) {
        std::array<std::int32_t, 10> row;
        for (int d = 0; d < 10; ++d) {
            std::vector<std::int32_t> next;
            for (const std::int32_t s : sets[id]) {
                const Nfa::State& state = nfa.states[std::size_t(s)];
                if (state.digits & (1u << d))
                    next.push_back(state.next);
            }
            // When no state in the set takes digit d, that entry is kDead.
            if (next.empty()) {
                row[std::size_t(d)] = kDead;
                continue;
            }
            Close(nfa, next);
            // The set either finds its existing row or receives the next free index.
            const auto [it, added] = ids.emplace(next, std::int32_t(sets.size()));
            if (added) {
                if (sets.size() >= kMaxDfaStates)
                    return std::nullopt;
                sets.push_back(std::move(next));
            }
            row[std::size_t(d)] = it->second;
        }
        compiled.m_next.push_back(row);
        // A row accepts when its set holds the end state of the whole pattern.
        compiled.m_accepting.push_back(std::binary_search(sets[id].begin(), sets[id].end(), whole->end));
    }
    return compiled;
}

bool DigitPattern::matches(std::string_view digits) const
{
    std::int32_t state = 0;
    for (const char c : digits) {
        // Each character must be '0' to '9', because it indexes the row directly.
        state = m_next[std::size_t(state)][std::size_t(c - '0')];
        if (state == kDead)
            return false;
    }
    return m_accepting[std::size_t(state)];
}

bool DigitPattern::matchesStart(std::string_view digits) const
{
    std::int32_t state = 0;
    // An accepting row 0 means the empty start already matches.
    if (m_accepting[0])
        return true;
    for (const char c : digits) {
        state = m_next[std::size_t(state)][std::size_t(c - '0')];
        if (state == kDead)
            return false;
        if (m_accepting[std::size_t(state)])
            return true;
    }
    return false;
}

// Example: pattern "1|123" on "1234". The row after "1" accepts (count 1, length 1), and so does
// the row after "123" (count 2, length 3). Then '4' reaches kDead, giving {2, 3}.
DigitPattern::Starts DigitPattern::matchedStarts(std::string_view digits) const
{
    Starts starts;
    std::int32_t state = 0;
    for (std::size_t i = 0;; ++i) {
        // Acceptance is checked before digit i is read, so the matched start has length i.
        if (m_accepting[std::size_t(state)])
            starts = {starts.count + 1, i};
        if (i == digits.size())
            return starts;
        state = m_next[std::size_t(state)][std::size_t(digits[i] - '0')];
        if (state == kDead)
            return starts;
    }
}
