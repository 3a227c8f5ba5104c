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

}  // namespace
}  // namespace narvo
