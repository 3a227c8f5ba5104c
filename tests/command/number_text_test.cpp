/*
 * Compares the exact strings that the number formatters give, and for compact numbers also reads
 * the string back the way a typed command argument is read.
 */
#include "command/number_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "command/syntax.hpp"

namespace narvo {
namespace {

TEST(CommandNumberText, CompactNumbersNeverLoseASmallValue) {
    // Ordinary values keep six decimals, so 2.5e-6 becomes 0.000003, but 4e-7 and 2.0000001 keep a
    // seventh instead of collapsing to 0 or 2. 1.0 + 1e-17 is already exactly 1 as a double.
    const std::pair<double, std::string_view> cases[] = {
        {5.0, "5"},          {0.25, "0.25"},           {1.0 / 3.0, "0.333333"},    {-12.0, "-12"},
        {0.0, "0"},          {2.0000001, "2.0000001"}, {1e-7, "0.0000001"},        {-1e-7, "-0.0000001"},
        {4e-7, "0.0000004"}, {1.0 + 1e-17, "1"},       {1e20, "100000000000000000000"}, {2.5e-6, "0.000003"},
        {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_compact_number(value), text) << value;
    // A threshold written back into a command reads back as the same value.
    for (double value : {4e-7, 1e-9, 2.0000001, 123.456}) {
        // Only values whose text is exact belong here: 2.5e-6 would come back as 3e-6.
        ParsedCommand parsed;
        parsed.args["value"] = format_compact_number(value);
        EXPECT_EQ(parsed.value_f64(), value);
    }
}

TEST(CommandNumberText, PlainFloatsSecondsAndIds) {
    const std::pair<double, std::string_view> plain[] = {
        {1.0, "1"}, {0.1, "0.1"}, {-40.0, "-40"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}};
    for (const auto& [value, text] : plain) EXPECT_EQ(format_plain_float(value), text);
    // The argument is in microseconds, and trailing zeros stay.
    EXPECT_EQ(format_seconds(12'345'600), "12.345600");
    EXPECT_EQ(format_id(7), "0x7");
    EXPECT_EQ(format_id(0x1A0), "0x1A0");
    EXPECT_EQ(format_optional_count(std::nullopt), "(none)");
    EXPECT_EQ(format_optional_number(std::nullopt), "-");
    EXPECT_EQ(format_value_with_label(1, std::string("On")), "1 (On)");
}

}  // namespace
}  // namespace narvo
