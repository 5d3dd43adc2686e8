/*
 * Builds each region's fast judge once from the phone number library's metadata, compiling its
 * prefixes and type patterns into DigitPatterns. A region is refused if a pattern fails to
 * compile, if it has leading digits, or if it shares its calling code. judge then checks the
 * token: it must be 2 to 17 ASCII digits. It sends to the library any token whose start could be
 * read as a calling code or an international prefix, and strips a national prefix on the library's
 * own conditions. Last, kindOf picks the type and the digits become the key.
 */
#include "send/plain_number_judge.h"

#include <phonenumbers/phonemetadata.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <list>

using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;
using i18n::phonenumbers::PhoneNumberUtil;

#if QUILLO_PHONE_METADATA
namespace i18n::phonenumbers {
// The library's compiled-in metadata: exported by it, though not declared in its headers.
int metadata_size();
const void* metadata_get();
} // namespace i18n::phonenumbers
#endif

namespace {

// The region's entry of the library's metadata; none without the metadata functions.
const PhoneMetadata* RegionMetadata(const std::string& region)
{
    // The metadata is parsed once, on the first call, as a function-local static; a failed parse
    // leaves an empty collection, so every region then finds nothing.
    static const PhoneMetadataCollection collection = [] {
        PhoneMetadataCollection parsed;
#if QUILLO_PHONE_METADATA
        if (!parsed.ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size()))
            parsed.Clear();
#endif
        return parsed;
    }();
    for (const PhoneMetadata& metadata : collection.metadata()) {
        if (metadata.id() == region)
            return &metadata;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const PlainNumberJudge> PlainNumberJudge::ForRegion(const PhoneNumberUtil& util,
                                                                    const std::string& region)
{
    const PhoneMetadata* metadata = RegionMetadata(region);
    // Regions with leading digits are refused here, and a calling code shared by more than one
    // region is refused just below.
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
    // The nested optional separates two cases: an outer nullopt means the pattern did not compile
    // and the region is refused; an inner nullopt means the region has no such prefix.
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
    // A description whose pattern does not compile refuses the whole region; one with no pattern
    // is kept and matches nothing.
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

std::optional<Verdict> PlainNumberJudge::judge(QStringView token) const
{
    char digits[17];
    const qsizetype length = token.size();
    // Seventeen digits at most fit the buffer, and also fit the 64-bit key, since 10^17 is far
    // below 2^64.
    if (length < 2 || length > qsizetype(sizeof digits))
        return std::nullopt;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = token[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits[i] = char(c);
    }
    std::string_view number(digits, std::size_t(length));
    // For a calling code of 44, any token starting 44 goes to the library, which might read those
    // digits as the code.
    if (number.starts_with(m_countryDigits) || (m_internationalPrefix && m_internationalPrefix->matchesStart(number)))
        return std::nullopt;
    if (m_nationalPrefix) {
        const DigitPattern::Starts prefix = m_nationalPrefix->matchedStarts(number);
        // More than one match means several possible starts, and a rewritten prefix means a
        // transformed result; both are left to the library.
        if (prefix.count > 1 || (prefix.count == 1 && m_prefixIsRewritten))
            return std::nullopt; // which start the library takes, or what it makes of it
        if (prefix.count == 1) {
            // As the parse does: the prefix goes unless the number was a valid form with
            // it and is not without it, or what is left is no possible length of a number.
            const std::string_view rest = number.substr(prefix.length);
            const bool viable = m_general.pattern && m_general.pattern->matches(number);
            const bool restViable = m_general.pattern && m_general.pattern->matches(rest);
            // With general lengths {9, 10} and a prefix of one digit, a 10-digit token that
            // matches the general pattern keeps its prefix only if the 9 digits after it do not.
            if (!(viable && !restViable) && isPossibleLength(rest.size()))
                number = rest;
        }
    }
    // Fewer than two digits are left to the library, as at the entry check.
    if (number.size() < 2)
        return std::nullopt;

    Verdict verdict;
    verdict.kind = kindOf(number);
    if (verdict.kind != NumberKind::Invalid) {
        std::uint64_t national = 0;
        // The digits are all ASCII by the check above, so each adds exactly its value.
        for (const char c : number)
            national = national * 10 + std::uint64_t(c - '0');
        verdict.key = {national, m_country};
    }
    return verdict;
}

bool PlainNumberJudge::Desc::set(const PhoneNumberDesc& desc)
{
    lengths.assign(desc.possible_length().begin(), desc.possible_length().end());
    // An empty pattern leaves pattern unset, which is not a failure: that type simply matches
    // nothing.
    if (desc.national_number_pattern().empty())
        return true;
    pattern = DigitPattern::Compile(desc.national_number_pattern());
    return pattern.has_value();
}

bool PlainNumberJudge::Desc::matches(std::string_view number) const
{
    // An empty length list allows every length; otherwise the number's length must be listed.
    if (!lengths.empty() && std::find(lengths.begin(), lengths.end(), int(number.size())) == lengths.end())
        return false;
    return pattern && pattern->matches(number);
}

bool PlainNumberJudge::isPossibleLength(std::size_t size) const
{
    const int length = int(size);
    // An empty list, or one that starts with -1, allows no length here. Lengths listed as
    // local-only are refused next.
    if (m_possibleLengths.empty() || m_possibleLengths.front() == -1)
        return false;
    if (std::find(m_localOnlyLengths.begin(), m_localOnlyLengths.end(), length) != m_localOnlyLengths.end())
        return false;
    if (length == m_possibleLengths.front())
        return true;
    if (length < m_possibleLengths.front())
        return false;
    // With possible lengths {9, 10}: 8 is refused, 9 and 10 pass, and 11, being longer than all,
    // passes too.
    if (length > m_possibleLengths.back())
        return true; // too long is not among the results that keep the prefix
    return std::find(m_possibleLengths.begin() + 1, m_possibleLengths.end(), length) != m_possibleLengths.end();
}

NumberKind PlainNumberJudge::kindOf(std::string_view number) const
{
    // The other types come before fixed line and mobile. A fixed-line match that also fits mobile,
    // or a region whose two patterns are the same, counts as other valid, not as either kind.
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
