#include "send/number_check.h"

#include "send/digit_pattern.h"
#include "send/recipient_list.h"

#include <QHash>
#include <QThread>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonemetadata.pb.h>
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
using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberDesc;
using i18n::phonenumbers::PhoneNumberUtil;

namespace i18n::phonenumbers {
// The library's compiled-in metadata: exported by it, though not declared in its headers.
int metadata_size();
const void* metadata_get();
} // namespace i18n::phonenumbers

namespace {

const PhoneNumberUtil& Library()
{
    // The library writes its own complaints to the standard error; a list full of bad
    // input must not flood it.
    static std::once_flag quiet;
    std::call_once(quiet, [] { PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger); });
    return *PhoneNumberUtil::GetInstance();
}

// A parsed number: its country calling code and national number, 0 for an invalid token.
struct NumberKey
{
    std::uint64_t national = 0;
    std::uint32_t country = 0;

    bool operator==(const NumberKey&) const = default;
};

struct NumberKeyHash
{
    std::size_t operator()(const NumberKey& key) const noexcept
    {
        return std::hash<std::uint64_t>()(key.national * 1009 + key.country);
    }
};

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

struct Verdict
{
    NumberKind kind = NumberKind::Invalid;
    NumberKey key;
};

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

// The library's verdicts for national numbers, from its own metadata matched by digit tables
// (digit_pattern.h) at a small part of the cost of its parse and type. A token of ASCII
// digits is judged here when the parse's steps are plain: nothing at its start the parse
// could take for a calling code or an international prefix, and a national prefix (or
// carrier code) that only one start of it can match, stripped on the library's own
// conditions, repeated here. Every other token goes to the library. Regions that share
// their calling code, or whose metadata holds syntax the tables do not take, have no judge.
class PlainNumberJudge
{
public:
    static std::shared_ptr<const PlainNumberJudge> ForRegion(const PhoneNumberUtil& util, const std::string& region)
    {
        const PhoneMetadata* metadata = RegionMetadata(region);
        if (!metadata || metadata->has_leading_digits())
            return nullptr;
        const int code = metadata->country_code();
        std::list<std::string> regions;
        util.GetRegionCodesForCountryCallingCode(code, &regions);
        if (regions.size() != 1)
            return nullptr;
        auto judge = std::shared_ptr<PlainNumberJudge>(new PlainNumberJudge);
        judge->m_country = std::uint32_t(code);
        judge->m_countryDigits = std::to_string(code);
        const auto compilePrefix = [](const std::string& pattern) -> std::optional<std::optional<DigitPattern>> {
            if (pattern.empty())
                return std::optional<DigitPattern>();
            auto compiled = DigitPattern::Compile(pattern);
            if (!compiled)
                return std::nullopt;
            return compiled;
        };
        const auto international = compilePrefix(metadata->international_prefix());
        const auto national = compilePrefix(metadata->national_prefix_for_parsing());
        if (!international || !national)
            return nullptr;
        judge->m_internationalPrefix = std::move(*international);
        judge->m_nationalPrefix = std::move(*national);
        // The types counted as other valid numbers, in the order the library tries them.
        const PhoneNumberDesc* others[] = {
            &metadata->premium_rate(),    &metadata->toll_free(), &metadata->shared_cost(), &metadata->voip(),
            &metadata->personal_number(), &metadata->pager(),     &metadata->uan(),         &metadata->voicemail()};
        if (!judge->m_general.set(metadata->general_desc()) || !judge->m_fixedLine.set(metadata->fixed_line()) ||
            !judge->m_mobile.set(metadata->mobile()))
            return nullptr;
        for (const PhoneNumberDesc* desc : others) {
            judge->m_others.emplace_back();
            if (!judge->m_others.back().set(*desc))
                return nullptr;
        }
        judge->m_sameMobileAndFixed = metadata->same_mobile_and_fixed_line_pattern();
        judge->m_prefixIsRewritten = !metadata->national_prefix_transform_rule().empty();
        const auto& lengths = metadata->general_desc().possible_length();
        judge->m_possibleLengths.assign(lengths.begin(), lengths.end());
        const auto& local = metadata->general_desc().possible_length_local_only();
        judge->m_localOnlyLengths.assign(local.begin(), local.end());
        return judge;
    }

    // The verdict, or nothing when the token is not a plain number.
    std::optional<Verdict> judge(QStringView token) const
    {
        char digits[17];
        const qsizetype length = token.size();
        if (length < 2 || length > qsizetype(sizeof digits))
            return std::nullopt;
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t c = token[i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            digits[i] = char(c);
        }
        std::string_view number(digits, std::size_t(length));
        if (number.starts_with(m_countryDigits) ||
            (m_internationalPrefix && m_internationalPrefix->matchesStart(number)))
            return std::nullopt;
        if (m_nationalPrefix) {
            const DigitPattern::Starts prefix = m_nationalPrefix->matchedStarts(number);
            if (prefix.count > 1 || (prefix.count == 1 && m_prefixIsRewritten))
                return std::nullopt; // which start the library takes, or what it makes of it
            if (prefix.count == 1) {
                // As the parse does: the prefix goes unless the number was a valid form with
                // it and is not without it, or what is left is no possible length of a number.
                const std::string_view rest = number.substr(prefix.length);
                const bool viable = m_general.pattern && m_general.pattern->matches(number);
                const bool restViable = m_general.pattern && m_general.pattern->matches(rest);
                if (!(viable && !restViable) && isPossibleLength(rest.size()))
                    number = rest;
            }
        }
        if (number.size() < 2)
            return std::nullopt;

        Verdict verdict;
        verdict.kind = kindOf(number);
        if (verdict.kind != NumberKind::Invalid) {
            std::uint64_t national = 0;
            for (const char c : number)
                national = national * 10 + std::uint64_t(c - '0');
            verdict.key = {national, m_country};
        }
        return verdict;
    }

private:
    // A number type's description: the lengths it allows and its pattern.
    struct Desc
    {
        std::vector<int> lengths;
        std::optional<DigitPattern> pattern; // none: matches nothing

        bool set(const PhoneNumberDesc& desc)
        {
            lengths.assign(desc.possible_length().begin(), desc.possible_length().end());
            if (desc.national_number_pattern().empty())
                return true;
            pattern = DigitPattern::Compile(desc.national_number_pattern());
            return pattern.has_value();
        }

        bool matches(std::string_view number) const
        {
            if (!lengths.empty() && std::find(lengths.begin(), lengths.end(), int(number.size())) == lengths.end())
                return false;
            return pattern && pattern->matches(number);
        }
    };

    PlainNumberJudge() = default;

    static const PhoneMetadata* RegionMetadata(const std::string& region)
    {
        static const PhoneMetadataCollection collection = [] {
            PhoneMetadataCollection parsed;
            if (!parsed.ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size()))
                parsed.Clear();
            return parsed;
        }();
        for (const PhoneMetadata& metadata : collection.metadata()) {
            if (metadata.id() == region)
                return &metadata;
        }
        return nullptr;
    }

    // The parse's length test of a number left after its national prefix: true unless it is
    // too short, possible only locally, or of no possible length.
    bool isPossibleLength(std::size_t size) const
    {
        const int length = int(size);
        if (m_possibleLengths.empty() || m_possibleLengths.front() == -1)
            return false;
        if (std::find(m_localOnlyLengths.begin(), m_localOnlyLengths.end(), length) != m_localOnlyLengths.end())
            return false;
        if (length == m_possibleLengths.front())
            return true;
        if (length < m_possibleLengths.front())
            return false;
        if (length > m_possibleLengths.back())
            return true; // too long is not among the results that keep the prefix
        return std::find(m_possibleLengths.begin() + 1, m_possibleLengths.end(), length) != m_possibleLengths.end();
    }

    // The library's choice of type, for the kinds the check counts.
    NumberKind kindOf(std::string_view number) const
    {
        if (!m_general.matches(number))
            return NumberKind::Invalid;
        for (const Desc& other : m_others) {
            if (other.matches(number))
                return NumberKind::OtherValid;
        }
        if (m_fixedLine.matches(number))
            return m_sameMobileAndFixed || m_mobile.matches(number) ? NumberKind::OtherValid : NumberKind::FixedLine;
        if (!m_sameMobileAndFixed && m_mobile.matches(number))
            return NumberKind::Mobile;
        return NumberKind::Invalid;
    }

    std::uint32_t m_country = 0;
    std::string m_countryDigits;
    std::optional<DigitPattern> m_internationalPrefix;
    std::optional<DigitPattern> m_nationalPrefix;
    Desc m_general, m_fixedLine, m_mobile;
    std::vector<Desc> m_others;
    bool m_sameMobileAndFixed = false;
    bool m_prefixIsRewritten = false;
    std::vector<int> m_possibleLengths, m_localOnlyLengths;
};

namespace {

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
        case NumberKind::Invalid:
            ++m_report.invalid;
            if (m_report.invalidSamples.size() < NumberCheckReport::kMaxInvalidSamples)
                m_report.invalidSamples.append(m_tokens.at(qsizetype(i)));
            break;
        }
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
    prepared.reserve(listText.size());
    for (const QChar c : listText) {
        if (c != u' ' && c != u'\'')
            prepared.append(c);
    }
    QStringList tokens = RecipientList::SplitTokens(prepared);
    prepared = QString();
    if (cancelled())
        return false;

    // Each distinct text is judged once; only texts that can be a number go to the library.
    const qsizetype n = tokens.size();
    std::vector<qsizetype> firstOfText(static_cast<std::size_t>(n), 0);
    std::vector<qsizetype> work;
    {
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

    std::vector<Verdict> verdicts(static_cast<std::size_t>(n));
    const PhoneNumberUtil& util = Library();
    constexpr qsizetype kSlice = 512;
    std::atomic<qsizetype> nextSlice{0};
    std::atomic<qsizetype> judged{0};
    std::atomic_bool stop{false};
    const auto judgeSlices = [&](bool reporting) {
        int lastPercent = -1;
        for (;;) {
            if (stop.load(std::memory_order_relaxed) || cancelled()) {
                stop = true;
                return;
            }
            const qsizetype begin = nextSlice.fetch_add(kSlice);
            if (begin >= qsizetype(work.size()))
                return;
            const qsizetype end = std::min(begin + kSlice, qsizetype(work.size()));
            for (qsizetype j = begin; j < end; ++j) {
                const qsizetype i = work[std::size_t(j)];
                verdicts[std::size_t(i)] = Judge(util, m_plain.get(), m_regionUtf8, tokens.at(i));
            }
            const qsizetype done = judged.fetch_add(end - begin) + (end - begin);
            if (reporting && progress.report) {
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
    for (int t = 0; t < extra && qsizetype(work.size()) > kSlice * (t + 1); ++t)
        helpers.emplace_back(judgeSlices, false);
    judgeSlices(true);
    for (std::thread& helper : helpers)
        helper.join();
    if (stop || cancelled())
        return false;

    // Duplicates and opt-outs, in list order.
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(n));
    std::unordered_set<NumberKey, NumberKeyHash> seenNumbers;
    seenNumbers.reserve(work.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype first = firstOfText[std::size_t(i)];
        const Verdict& verdict = verdicts[std::size_t(first)];
        std::uint8_t f = std::uint8_t(verdict.kind);
        if (verdict.kind == NumberKind::Invalid) {
            if (first != i)
                f |= NumberCheckResult::kDuplicate;
            if (!optedOut.isEmpty() && optedOut.contains(tokens.at(i)))
                f |= NumberCheckResult::kOptedOut;
        } else {
            if (!seenNumbers.insert(verdict.key).second)
                f |= NumberCheckResult::kDuplicate;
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
