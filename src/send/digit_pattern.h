#pragma once

// digit_pattern.h: the regular expressions of phone number metadata, compiled for texts of
// ASCII digits into a table with one row a state and one column a digit, so that matching
// a number costs one lookup a digit instead of a run of a general regular expression engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class DigitPattern
{
public:
    // The pattern in the syntax the metadata uses: digits, ".", "\d", classes with ranges,
    // groups ("(...)", "(?:...)"), "|", and "?", "*", "+", "{n}", "{n,}", "{n,m}". Other
    // characters match nothing (the text holds only digits). Nothing for other syntax
    // (anchors, look-arounds, other escapes) or a pattern too large to tabulate.
    static std::optional<DigitPattern> Compile(std::string_view pattern);

    // Whether the pattern matches all of `digits` (ASCII digits only).
    bool matches(std::string_view digits) const;
    // Whether the pattern matches some start of `digits`, the empty one included.
    bool matchesStart(std::string_view digits) const;

    // The starts of `digits` the pattern matches: how many, and the length of the last.
    struct Starts
    {
        int count = 0;
        std::size_t length = 0;
    };
    Starts matchedStarts(std::string_view digits) const;

private:
    static constexpr std::int32_t kDead = -1;
    std::vector<std::array<std::int32_t, 10>> m_next; // state 0 is the start
    std::vector<bool> m_accepting;
};
