// The set of messages met: against a std::set through many thousands of
// messages, first-come order, equality in any order, and the keys of a
// count table taken whatever their counts (0 for error frames only).

#include "can/bus_message_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace narvo {
namespace {

TEST(BusMessageSet, HoldsEachMessageOnceInTheOrderItFirstCame) {
    std::mt19937 random(5);
    BusMessageSet seen;
    std::set<BusMessage> expected;
    std::vector<BusMessage> first_come;
    for (int i = 0; i < 200'000; ++i) {
        const BusMessage key{random() % 3, random() % 90'000};
        const auto [at, added] = seen.insert(key);
        ASSERT_EQ(added, expected.insert(key).second);
        ASSERT_EQ(*at, key);
        if (added) first_come.push_back(key);
    }
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), first_come.begin(), first_come.end()));
    EXPECT_TRUE(seen.contains(first_come.back()));
    EXPECT_FALSE(seen.contains({7, 1}));

    BusMessageSet reversed;
    reversed.insert(first_come.rbegin(), first_come.rend());
    EXPECT_EQ(reversed, seen) << "the same messages in another order";
    reversed.insert({7, 1});
    EXPECT_NE(reversed, seen);
    seen.clear();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(seen.begin(), seen.end());
}

TEST(BusMessageSet, TakesEveryMessageOfACountTable) {
    const MessageCounts counts = {{{1, 0x100}, 4}, {{2, 0x7FF}, 0}, {{1, 0x18FF0001}, 1}};
    const BusMessageSet seen(counts);
    EXPECT_EQ(seen, (BusMessageSet{{1, 0x18FF0001}, {2, 0x7FF}, {1, 0x100}}));
    EXPECT_TRUE(seen.contains({2, 0x7FF})) << "a message met in error frames only";
    EXPECT_EQ(counts.size(), 3u) << "the counts keep their own copy";
}

}  // namespace
}  // namespace narvo
