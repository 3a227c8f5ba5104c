#include <gtest/gtest.h>

#include "base/console_sink.hpp"

namespace narvo {
namespace {

TEST(ConsoleSink, KeepsTheNewestLinesAndLowersTheAcknowledgedCount) {
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 2};
    console.push_at(ConsoleLevel::Normal, "first", "10:00:00");
    console.push_at(ConsoleLevel::Warning, "second", "10:00:01");
    seen = 2;
    console.push(ConsoleLevel::Error, "third");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (ConsoleEntry{"10:00:01", "second", ConsoleLevel::Warning}));
    EXPECT_EQ(lines[1].text, "third");
    EXPECT_EQ(lines[1].level, ConsoleLevel::Error);
    EXPECT_EQ(lines[1].time.size(), 8u);  // "%H:%M:%S" now
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace narvo
