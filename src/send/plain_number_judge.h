#pragma once

// plain_number_judge.h: PlainNumberJudge, the number check's fast path. It reads the phone
// number library's compiled-in metadata through two functions the library exports without
// declaring them (metadata_get, metadata_size). A build against a library without them
// (the CMake check QUILLO_PHONE_METADATA) has no fast path: every token goes to the library.

#include "send/digit_pattern.h"
#include "send/number_check.h"

#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n::phonenumbers {
class PhoneNumberDesc;
class PhoneNumberUtil;
} // namespace i18n::phonenumbers

// A parsed number: its country calling code and national number, 0 for an invalid token.
struct NumberKey
{
    std::uint64_t national = 0;
    std::uint32_t country = 0;

    bool operator==(const NumberKey&) const = default;
};

struct Verdict
{
    NumberKind kind = NumberKind::Invalid;
    NumberKey key;
};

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
    // Null for a region without a judge, and for every region in a build without the metadata.
    static std::shared_ptr<const PlainNumberJudge> ForRegion(const i18n::phonenumbers::PhoneNumberUtil& util,
                                                             const std::string& region);

    // The verdict, or nothing when the token is not a plain number.
    std::optional<Verdict> judge(QStringView token) const;

private:
    // A number type's description: the lengths it allows and its pattern.
    struct Desc
    {
        std::vector<int> lengths;
        std::optional<DigitPattern> pattern; // none: matches nothing

        bool set(const i18n::phonenumbers::PhoneNumberDesc& desc);
        bool matches(std::string_view number) const;
    };

    PlainNumberJudge() = default;

    // The parse's length test of a number left after its national prefix: true unless it is
    // too short, possible only locally, or of no possible length.
    bool isPossibleLength(std::size_t size) const;
    // The library's choice of type, for the kinds the check counts.
    NumberKind kindOf(std::string_view number) const;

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
