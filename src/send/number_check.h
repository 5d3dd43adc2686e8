#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class PlainNumberJudge;

// The number check of the send page ("号码检查"): every recipient token of the list, as the
// send job takes them (spaces and single quotes removed, the token split), judged by the
// phone number library for one region (pelta.ini [numbercheck] region, default CN).
//
// A token is
//   - a mobile or fixed-line number when the library parses it for the region and gives
//     that type; other valid types (toll-free, shared cost, "fixed line or mobile"...) are
//     counted as other valid numbers;
//   - invalid when the library finds no valid number in it, and also when the send job
//     would leave it out (not 10 to 12 GBK bytes, an empty token), since such a token
//     never reaches anybody: "+8613812345678" is a valid number the job does not send;
//   - a duplicate when an earlier token is the same number ("013812345678" and
//     "13812345678" are one number) or, for an invalid token, the same text;
//   - opted out when its national number (or, when invalid, its text) is in the opted-out
//     set given to the check.
// Every token is counted once by kind, so mobile + fixed-line + other + invalid = tokens
// (the page's count); duplicates and opted-out numbers are counted across the kinds.

enum class NumberKind : std::uint8_t { Mobile, FixedLine, OtherValid, Invalid };

struct NumberCheckReport
{
    qint64 tokens = 0;
    qint64 mobile = 0;
    qint64 fixedLine = 0;
    qint64 otherValid = 0;
    qint64 invalid = 0;
    qint64 duplicates = 0; // tokens after the first of their number
    qint64 optedOut = 0;   // tokens whose number opted out, every occurrence

    static constexpr int kMaxInvalidSamples = 200;
    QStringList invalidSamples; // the first invalid tokens, in list order
};

// Which tokens the buttons of the report take out of the list.
enum class NumberRemoval : std::uint8_t {
    Invalid,    // "删除无效号码"
    Duplicates, // "删除重复号码": every token after the first of its number
    OptedOut,   // "删除退订号码"
};

// The outcome of a check: the tokens with their verdicts, so the list can be rewritten
// without asking the library again.
class NumberCheckResult
{
public:
    static constexpr std::uint8_t kKindMask = 0x3;
    static constexpr std::uint8_t kDuplicate = 0x4;
    static constexpr std::uint8_t kOptedOut = 0x8;

    NumberCheckResult() = default;
    NumberCheckResult(QStringList tokens, std::vector<std::uint8_t> flags);

    const NumberCheckReport& report() const { return m_report; }
    const QStringList& tokens() const { return m_tokens; }
    NumberKind kindAt(qsizetype index) const { return NumberKind(m_flags[std::size_t(index)] & kKindMask); }
    bool isDuplicateAt(qsizetype index) const { return m_flags[std::size_t(index)] & kDuplicate; }
    bool isOptedOutAt(qsizetype index) const { return m_flags[std::size_t(index)] & kOptedOut; }

    // The result with the tokens of `removal` taken out. The verdicts of the tokens left
    // stay true: an invalid or opted-out number goes with all its occurrences, and taking
    // out duplicates leaves the first occurrence of each number.
    NumberCheckResult Without(NumberRemoval removal) const;
    // The list text of the tokens, one a line (CR LF); a token holding a comma, a double
    // quote or a blank is written quoted, so the list splits into the same tokens again.
    QString ListText() const;

private:
    QStringList m_tokens;
    std::vector<std::uint8_t> m_flags;
    NumberCheckReport m_report;
};

// How Run reports and is stopped.
struct NumberCheckProgress
{
    const std::atomic_bool* cancel = nullptr; // set from any thread; Run then returns early
    std::function<void(int percent)> report;  // called on the calling thread
};

class NumberCheck
{
public:
    // `region`: a two-letter region code (upper or lower case).
    explicit NumberCheck(const QString& region);

    const QString& region() const { return m_region; }
    // False for a region the library does not know; Run then finds every token invalid.
    bool isRegionKnown() const;

    // One token as Run judges it, without the duplicate and opt-out tests.
    NumberKind Classify(QStringView token) const;

    // Checks the tokens of a list text with `threads` threads (the calling one included).
    // Returns false, with `result` untouched, when cancelled.
    bool Run(QStringView listText, const QSet<QString>& optedOut, NumberCheckResult& result,
             const NumberCheckProgress& progress = NumberCheckProgress(), int threads = 1) const;

    // The threads Run is given by the page: one per core, at most two.
    static int DefaultThreads();

    // Whether plain national numbers are judged from the library's metadata without its
    // parse (the fast way); false for regions that share their calling code.
    bool hasFastJudge() const { return m_plain != nullptr; }

private:
    QString m_region;
    std::string m_regionUtf8;
    std::shared_ptr<const PlainNumberJudge> m_plain;
};
