#include <gtest/gtest.h>

#include "base/ascii_text.hpp"

namespace narvo {
namespace {

// The one hexadecimal digit reader: both cases of the six letters, and none
// of the characters beside the three ranges.
TEST(AsciiText, HexDigitsInEitherCaseAndNothingBesideTheirRanges) {
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},   {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'c', 12}, {'D', 13},
        {'/', -1}, {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\xc3', -1},
    };
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(hex_digit_value(c), value) << c;
        EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
    }
}

// The one reader of a number's digits: every reader of hexadecimal fields
// (XCP values, filters, TRC and SLCAN fields, identifiers typed in the
// window) goes through it, so its refusals and its bound hold for all.
TEST(AsciiText, DigitsOfABaseUpToTheirBound) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    struct Case {
        std::string_view digits;
        unsigned base;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"", 16, kAll, std::nullopt},          {"0", 16, kAll, 0},
        {"fF", 16, kAll, 255},                 {"0x1", 16, kAll, std::nullopt},
        {"+1", 16, kAll, std::nullopt},        {"1 ", 16, kAll, std::nullopt},
        {"FFFFFFFFFFFFFFFF", 16, kAll, kAll},  {"10000000000000000", 16, kAll, std::nullopt},
        {"00000000000000001", 16, kAll, 1},    {"FF", 16, 0xFF, 255},
        {"100", 16, 0xFF, std::nullopt},       {"FFFFFFFF", 16, 0xFFFFFFFF, 0xFFFFFFFF},
        {"100000000", 16, 0xFFFFFFFF, std::nullopt},
        {"255", 10, kAll, 255},                {"1A", 10, kAll, std::nullopt},
        {"18446744073709551615", 10, kAll, kAll}, {"18446744073709551616", 10, kAll, std::nullopt},
        {"4294967296", 10, 0xFFFFFFFF, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_digits_in_base(c.digits, c.base, c.max), c.value) << c.digits << " in base " << c.base;
        if (c.base == 16) {
            EXPECT_EQ(parse_hex_digits(c.digits, c.max), c.value) << c.digits;
        }
    }
}

}  // namespace
}  // namespace narvo
