// The message count table against a std::map: counts, lookups, growth past
// many thousands of messages, removal and equality.

#include "can/message_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace narvo {
namespace {

std::map<BusMessage, std::uint64_t> as_map(const MessageCounts& counts) {
    std::map<BusMessage, std::uint64_t> out;
    for (const auto& [key, count] : counts) EXPECT_TRUE(out.emplace(key, count).second) << "each message once";
    return out;
}

TEST(MessageCounts, CountsLikeAMapThroughEveryGrowth) {
    std::mt19937 random(3);
    MessageCounts counts;
    std::map<BusMessage, std::uint64_t> expected;
    EXPECT_EQ(counts.find({1, 2}), counts.end()) << "an empty table finds nothing";
    for (int i = 0; i < 300'000; ++i) {
        // Many distinct messages, some repeating, and keys at the ends of the ranges.
        const BusMessage key{random() % 4 == 0 ? 0xFFFFFFFFU : random() % 3, random() % 120'000};
        ++counts[key];
        ++expected[key];
    }
    ++counts[{0, 0}];
    ++expected[{0, 0}];
    EXPECT_EQ(counts.size(), expected.size());
    EXPECT_EQ(as_map(counts), expected);
    for (const auto& [key, count] : expected) {
        const auto found = counts.find(key);
        ASSERT_NE(found, counts.end());
        EXPECT_EQ(found->second, count);
    }
    EXPECT_FALSE(counts.contains({5, 5}));

    MessageCounts copy = counts;
    EXPECT_EQ(copy, counts);
    copy.erase_if([](const MessageCounts::Entry& entry) { return entry.second % 2 == 0; });
    std::erase_if(expected, [](const auto& entry) { return entry.second % 2 == 0; });
    EXPECT_EQ(as_map(copy), expected);
    EXPECT_NE(copy, counts);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
}

TEST(MessageCounts, EqualityIgnoresTheOrderOfAdding) {
    const MessageCounts a{{{1, 0x100}, 5}, {{2, 0x100}, 7}};
    MessageCounts b;
    b.reserve(1'000);
    b[{2, 0x100}] = 7;
    b[{1, 0x100}] = 5;
    EXPECT_EQ(a, b);
    b[{1, 0x100}] = 6;
    EXPECT_NE(a, b);
}

// A table's room used again (backed ahead, holding other messages, too
// small): a copy or a count into it keeps every entry, in order, and finds it.
TEST(MessageCounts, RoomUsedAgainHoldsTheSameEntriesInTheSameOrder) {
    MessageCounts counts;
    for (std::uint32_t i = 0; i < 70'000; ++i) counts[{i % 3, (i * 7919) % 50'000}] += i;
    for (const std::size_t room_messages : {std::size_t{0}, std::size_t{100}, std::size_t{80'000}}) {
        SCOPED_TRACE(room_messages);
        MessageCounts room;
        room.reserve_backed(room_messages);
        for (std::uint32_t i = 0; i < room_messages; ++i) room[{7, i}] = 1;
        room.copy_from(counts);
        EXPECT_EQ(room, counts);
        EXPECT_TRUE(std::ranges::equal(room, counts));
        EXPECT_FALSE(room.contains({7, 1}));

        // Counted again into the same room after a clear: grows through the room it has.
        room.clear();
        for (const auto& [key, count] : counts) room[key] = count;
        EXPECT_TRUE(std::ranges::equal(room, counts));
        EXPECT_EQ(as_map(room), as_map(counts));
        EXPECT_FALSE(room.contains({7, 1}));
    }
}

}  // namespace
}  // namespace narvo
