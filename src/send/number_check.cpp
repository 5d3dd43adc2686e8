/*
 * Classifies recipient tokens for one region with the libphonenumber library and builds the flags
 * and report of the send page's number check. Run strips spaces and single quotes and splits the
 * list. It judges each distinct deliverable text once, through PlainNumberJudge when the region
 * has one and otherwise through the library's parse, sharing slices of 512 among threads. It then
 * walks the list in order to mark duplicates and opt-outs. NumberCheckResult packs kind, duplicate
 * and opted-out bits into one byte per token and derives the report from them, so Without and
 * ListText rewrite the list without parsing again.
 */
#include "send/number_check.h"

#include "send/plain_number_judge.h"
#include "send/recipient_list.h"

#include <QHash>
#include <QThread>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

using namespace Qt::StringLiterals;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

// All library use goes through here, so the null logger is in place before the first parse;
// call_once installs it exactly once even when the first calls come from several threads at the
// same time.
const PhoneNumberUtil& Library()
{
    // The library writes its own complaints to the standard error; a list full of bad
    // input must not flood it.
    static std::once_flag quiet;
    std::call_once(quiet, [] { PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger); });
    return *PhoneNumberUtil::GetInstance();
}

struct NumberKeyHash
{
    // Mixes both fields, so the same national number under two country codes usually lands in
    // different buckets.
    std::size_t operator()(const NumberKey& key) const noexcept
    {
        return std::hash<std::uint64_t>()(key.national * 1009 + key.country);
    }
};

// UNKNOWN is the only type judged invalid; MOBILE and FIXED_LINE keep their own kind and every
// other type becomes OtherValid.
NumberKind KindOf(PhoneNumberUtil::PhoneNumberType type)
{
    switch (type) {
    case PhoneNumberUtil::UNKNOWN:
        return NumberKind::Invalid;
    case PhoneNumberUtil::MOBILE:
        return NumberKind::Mobile;
    case PhoneNumberUtil::FIXED_LINE:
        return NumberKind::FixedLine;
    default:
        return NumberKind::OtherValid;
    }
}

// The region is the default for tokens without a leading +, so 13812345678 gets the region's
// calling code. A parse error returns the verdict as default-constructed, the same value Judge
// gives an undeliverable token. The key is filled only for valid kinds, since Run compares only
// those by number.
Verdict LibraryJudge(const PhoneNumberUtil& util, const std::string& region, QStringView token)
{
    Verdict verdict;
    PhoneNumber number;
    if (util.Parse(token.toUtf8().toStdString(), region, &number) != PhoneNumberUtil::NO_PARSING_ERROR)
        return verdict;
    verdict.kind = KindOf(util.GetNumberType(number));
    if (verdict.kind != NumberKind::Invalid)
        verdict.key = {number.national_number(), std::uint32_t(number.country_code())};
    return verdict;
}

} // namespace

namespace {

// Empty or undeliverable tokens reach neither judge. The plain judge answers first when it exists;
// when it returns no verdict, the token falls through to the library parse.
Verdict Judge(const PhoneNumberUtil& util, const PlainNumberJudge* plain, const std::string& region, QStringView token)
{
    if (token.isEmpty() || !RecipientList::IsDeliverable(token))
        return {};
    if (plain) {
        if (const auto verdict = plain->judge(token))
            return *verdict;
    }
    return LibraryJudge(util, region, token);
}

// A comma, a double quote or any code from 1 to 32 would split or change the token when the list
// is read again, so ListText quotes such tokens.
bool NeedsQuotes(const QString& token)
{
    return std::any_of(token.cbegin(), token.cend(),
                       [](QChar c) { return c == u',' || c == u'"' || (c.unicode() >= 1 && c.unicode() <= 32); });
}

} // namespace

// --- result

NumberCheckResult::NumberCheckResult(QStringList tokens, std::vector<std::uint8_t> flags)
    : m_tokens(std::move(tokens)), m_flags(std::move(flags))
{
    // The count of tokens and flags must match, because both are indexed together here and in the
    // accessors.
    Q_ASSERT(std::size_t(m_tokens.size()) == m_flags.size());
    m_report.tokens = m_tokens.size();
    for (std::size_t i = 0; i < m_flags.size(); ++i) {
        const std::uint8_t flags = m_flags[i];
        switch (NumberKind(flags & kKindMask)) {
        case NumberKind::Mobile:
            ++m_report.mobile;
            break;
        case NumberKind::FixedLine:
            ++m_report.fixedLine;
            break;
        case NumberKind::OtherValid:
            ++m_report.otherValid;
            break;
        // Samples are capped at kMaxInvalidSamples and kept in list order; the invalid count
        // itself has no cap.
        case NumberKind::Invalid:
            ++m_report.invalid;
            if (m_report.invalidSamples.size() < NumberCheckReport::kMaxInvalidSamples)
                m_report.invalidSamples.append(m_tokens.at(qsizetype(i)));
            break;
        }
        // Duplicate and opted-out bits are counted apart from the kind, so one token can add to
        // invalid, duplicates and optedOut at once.
        if (flags & kDuplicate)
            ++m_report.duplicates;
        if (flags & kOptedOut)
            ++m_report.optedOut;
    }
}

NumberCheckResult NumberCheckResult::Without(NumberRemoval removal) const
{
    QStringList tokens;
    std::vector<std::uint8_t> flags;
    tokens.reserve(m_tokens.size());
    flags.reserve(m_flags.size());
    for (std::size_t i = 0; i < m_flags.size(); ++i) {
        const std::uint8_t f = m_flags[i];
        // Each call tests only one removal kind. Kept tokens keep their flags unchanged, and the
        // constructor rebuilds the report from them.
        const bool drop = (removal == NumberRemoval::Invalid && NumberKind(f & kKindMask) == NumberKind::Invalid) ||
                          (removal == NumberRemoval::Duplicates && (f & kDuplicate)) ||
                          (removal == NumberRemoval::OptedOut && (f & kOptedOut));
        if (drop)
            continue;
        tokens.append(m_tokens.at(qsizetype(i)));
        flags.push_back(f);
    }
    return NumberCheckResult(std::move(tokens), std::move(flags));
}

QString NumberCheckResult::ListText() const
{
    QString text;
    qsizetype size = 0;
    for (const QString& token : m_tokens)
        size += token.size() + 2;
    text.reserve(size);
    for (qsizetype i = 0; i < m_tokens.size(); ++i) {
        if (i > 0)
            text += u"\r\n";
        const QString& token = m_tokens.at(i);
        if (NeedsQuotes(token)) {
            QString quoted = token;
            // Inner double quotes are doubled: the token a,b"c is written as "a,b""c".
            text += u'"' + quoted.replace(u"\""_s, u"\"\""_s) + u'"';
        } else {
            text += token;
        }
    }
    return text;
}

// --- the check

NumberCheck::NumberCheck(const QString& region)
    : m_region(region.trimmed().toUpper()), m_regionUtf8(m_region.toUtf8().toStdString()),
      m_plain(PlainNumberJudge::ForRegion(Library(), m_regionUtf8))
{
}

bool NumberCheck::isRegionKnown() const
{
    // The library's whole region set is built on each call; the constructor upper-cased m_region
    // so it can match the library's codes.
    std::set<std::string> regions;
    Library().GetSupportedRegions(&regions);
    return regions.contains(m_regionUtf8);
}

NumberKind NumberCheck::Classify(QStringView token) const
{
    return Judge(Library(), m_plain.get(), m_regionUtf8, token).kind;
}

int NumberCheck::DefaultThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 2);
}

bool NumberCheck::Run(QStringView listText, const QSet<QString>& optedOut, NumberCheckResult& result,
                      const NumberCheckProgress& progress, int threads) const
{
    const auto cancelled = [&progress] { return progress.cancel && progress.cancel->load(); };

    // The tokens as the send job takes them.
    QString prepared;
    // Spaces and single quotes are dropped before splitting, as the send job does, so the token
    // texts match what would be sent.
    prepared.reserve(listText.size());
    for (const QChar c : listText) {
        if (c != u' ' && c != u'\'')
            prepared.append(c);
    }
    QStringList tokens = RecipientList::SplitTokens(prepared);
    // Releases the joined copy before judging, since tokens now hold the text.
    prepared = QString();
    if (cancelled())
        return false;

    // Each distinct text is judged once; only texts that can be a number go to the library.
    const qsizetype n = tokens.size();
    // firstOfText maps each token to the index of the first token with the same text, so the
    // tokens a, b, a give 0, 1, 0. work holds only first indexes that are deliverable, so repeated
    // and undeliverable texts are never judged.
    std::vector<qsizetype> firstOfText(static_cast<std::size_t>(n), 0);
    std::vector<qsizetype> work;
    {
        // The keys are views into tokens, which stays unchanged while seen exists.
        QHash<QStringView, qsizetype> seen;
        seen.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            const QStringView token(tokens.at(i));
            const auto it = seen.constFind(token);
            if (it != seen.cend()) {
                firstOfText[std::size_t(i)] = it.value();
                continue;
            }
            seen.insert(token, i);
            firstOfText[std::size_t(i)] = i;
            if (RecipientList::IsDeliverable(token))
                work.push_back(i);
        }
    }
    if (cancelled())
        return false;

    // Only the indexes in work get a verdict. The others keep the default verdict, which equals
    // what Judge returns for an undeliverable token.
    std::vector<Verdict> verdicts(static_cast<std::size_t>(n));
    const PhoneNumberUtil& util = Library();
    constexpr qsizetype kSlice = 512;
    std::atomic<qsizetype> nextSlice{0};
    std::atomic<qsizetype> judged{0};
    std::atomic_bool stop{false};
    // Each thread claims the next 512 entries of work with fetch_add and writes verdicts only at
    // its own indexes, so no two threads write the same element. When any thread sees the cancel,
    // it sets stop, and the other threads end at their next slice.
    const auto judgeSlices = [&](bool reporting) {
        int lastPercent = -1;
        for (;;) {
            if (stop.load(std::memory_order_relaxed) || cancelled()) {
                stop = true;
                return;
            }
            const qsizetype begin = nextSlice.fetch_add(kSlice);
            // fetch_add can go past the end of work; this check then ends the thread. It also
            // returns before the percent division when work is empty.
            if (begin >= qsizetype(work.size()))
                return;
            const qsizetype end = std::min(begin + kSlice, qsizetype(work.size()));
            for (qsizetype j = begin; j < end; ++j) {
                const qsizetype i = work[std::size_t(j)];
                verdicts[std::size_t(i)] = Judge(util, m_plain.get(), m_regionUtf8, tokens.at(i));
            }
            const qsizetype done = judged.fetch_add(end - begin) + (end - begin);
            if (reporting && progress.report) {
                // 1024 judged out of 2048 gives 50; a change is reported only when the whole
                // percent changes.
                const int percent = int(done * 100 / qsizetype(work.size()));
                if (percent != lastPercent) {
                    lastPercent = percent;
                    progress.report(percent);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    const int extra = std::clamp(threads, 1, 16) - 1;
    // The thread count is capped at 16. A helper starts only when work holds more entries than the
    // slices already covered, so 1000 entries with 2 threads start one helper and 500 entries
    // start none.
    for (int t = 0; t < extra && qsizetype(work.size()) > kSlice * (t + 1); ++t)
        helpers.emplace_back(judgeSlices, false);
    // The calling thread judges too, and it alone reports progress, because report must run on the
    // calling thread.
    judgeSlices(true);
    for (std::thread& helper : helpers)
        helper.join();
    // After the joins every verdict is written. A stop from any thread or a late cancel discards
    // them and leaves result untouched.
    if (stop || cancelled())
        return false;

    // Duplicates and opt-outs, in list order.
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
    std::unordered_set<NumberKey, NumberKeyHash> seenNumbers;
    seenNumbers.reserve(work.size());
    // Walking in list order leaves the first occurrence without a duplicate bit and marks every
    // later one. Invalid tokens are compared by text through firstOfText, and valid ones by their
    // number key.
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype first = firstOfText[std::size_t(i)];
        const Verdict& verdict = verdicts[std::size_t(first)];
        // The enum values 0 to 3 fit in kKindMask, so the kind is the low two bits of the byte.
        std::uint8_t f = std::uint8_t(verdict.kind);
        if (verdict.kind == NumberKind::Invalid) {
            if (first != i)
                f |= NumberCheckResult::kDuplicate;
            // The isEmpty test skips hashing the token when no opt-out set was given.
            if (!optedOut.isEmpty() && optedOut.contains(tokens.at(i)))
                f |= NumberCheckResult::kOptedOut;
        } else {
            if (!seenNumbers.insert(verdict.key).second)
                f |= NumberCheckResult::kDuplicate;
            // A valid token is opted out when the set holds its national number as digits or the
            // token text as written.
            if (!optedOut.isEmpty() &&
                (optedOut.contains(QString::number(verdict.key.national)) || optedOut.contains(tokens.at(i))))
                f |= NumberCheckResult::kOptedOut;
        }
        flags[std::size_t(i)] = f;
    }
    if (progress.report)
        progress.report(100);
    result = NumberCheckResult(std::move(tokens), std::move(flags));
    return true;
}
