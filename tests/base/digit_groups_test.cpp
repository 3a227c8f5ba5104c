/*
 * Checks that commas split a count into groups of three from the right, up to the largest 64-bit
 * value, whose 20 digits take six.
 */
#include "base/digit_groups.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(DigitGroups, ThousandsAreSeparatedByCommas) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(format_thousands(count), text);
}

}  // namespace
}  // namespace narvo
