// The Signal Tree's logged messages follow the store: new messages join,
// a cleared store or a loaded log starts them afresh, and an unchanged store
// hands out the same set without sorting it again.

#include <gtest/gtest.h>

#include "views/signal_tree/logged.hpp"

namespace narvo {
namespace {

void take(FrameStore& store, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> messages) {
    std::vector<CanFrame> batch;
    for (const auto& [bus, id] : messages) batch.push_back(new_can_frame(id, std::vector<std::uint8_t>{1}, bus));
    append_counted(store, store.frame_list, batch);
}

TEST(LoggedMessages, FollowTheStoresSeenMessages) {
    FrameStore store;
    LoggedMessages logged;
    take(store, {{2, 0x300}, {1, 0x100}});
    const auto* first = &logged.of(store);
    EXPECT_EQ(*first, (std::set<TreeMessageKey>{{1, 0x100}, {2, 0x300}}));
    EXPECT_EQ(&logged.of(store), first);

    take(store, {{1, 0x100}, {1, 0x050}});
    EXPECT_EQ(logged.of(store), (std::set<TreeMessageKey>{{1, 0x050}, {1, 0x100}, {2, 0x300}}));

    // The same number of other messages after a clear: the old ones are gone.
    store.clear();
    take(store, {{3, 0x1}, {3, 0x2}, {3, 0x3}});
    EXPECT_EQ(logged.of(store), (std::set<TreeMessageKey>{{3, 0x1}, {3, 0x2}, {3, 0x3}}));

    // A load replaces the seen messages under a new generation.
    store.seen_messages = {{4, 0x9}, {4, 0xA}, {4, 0xB}};
    ++store.generation;
    EXPECT_EQ(logged.of(store), (std::set<TreeMessageKey>{{4, 0x9}, {4, 0xA}, {4, 0xB}}));
}

}  // namespace
}  // namespace narvo
