/*
 * Pins down when stored frames may be dropped and what must survive. Lists are built with known
 * timestamps, then cut directly or through the two trim functions, which return the number of
 * frames removed from the front. The trims wait until enough frames are due, so the tests sit on
 * both sides of each threshold. The last test follows a batch through append_counted into the
 * store's list and its counters.
 */
#include "measure/frame_store.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

CanFrame at(std::uint64_t timestamp_us, std::uint32_t id = 0x100) {
    CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1, 2}, 1);
    frame.timestamp_us = timestamp_us;
    return frame;
}

// Timestamps rise by one per frame, so with first_us at 0 a frame's timestamp is its original
// index. The checks after a cut rely on this to tell which frames are left.
FrameList list_of(std::size_t count, std::uint64_t first_us = 0) {
    FrameList list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(at(first_us + i));
    return list;
}

TEST(FrameList, SnapshotsNeverChangeUnderTheirHolder) {
    FrameList list = list_of(FrameList::kBlockFrames + 10);
    const FrameList snapshot = list;
    list.push_back(at(999'999, 0x7));
    CanFrame changed = list[3];
    changed.id = 0x42;
    list.replace(3, changed);
    // The list held kBlockFrames + 11 frames after the push, so nine remain, starting at timestamp
    // kBlockFrames + 2. The cut passes a whole block and ends inside the next one.
    list.drop_front(FrameList::kBlockFrames + 2);
    EXPECT_EQ(snapshot.size(), FrameList::kBlockFrames + 10);
    EXPECT_EQ(snapshot[3].id, 0x100u);
    EXPECT_EQ(snapshot.back().timestamp_us, FrameList::kBlockFrames + 9);
    EXPECT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].timestamp_us, FrameList::kBlockFrames + 2);
    EXPECT_EQ(list.back().id, 0x7u);
    list.truncate(3);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back().timestamp_us, FrameList::kBlockFrames + 4);
    // The three frames left are stamped kBlockFrames + 2, + 3 and + 4, so the match is at index 1,
    // counted from the new front.
    EXPECT_EQ(list.lower_bound_timestamp(FrameList::kBlockFrames + 3), 1u);
}

// Blocks let go by one list are filled again by another: the new list sees
// only its own frames, and a snapshot taken before the trim keeps its frames
// even though the list's other blocks were handed on.
TEST(FrameList, ReusedBlocksHoldOnlyTheirNewFrames) {
    FrameList list = list_of(3 * FrameList::kBlockFrames);
    const FrameList snapshot = list;
    list.drop_front(FrameList::kBlockFrames);  // shared with the snapshot: nothing reusable yet
    FrameList other = list_of(2 * FrameList::kBlockFrames, 1'000'000);
    other.drop_front(2 * FrameList::kBlockFrames - 5);  // two blocks let go, one kept for five frames
    FrameList reused;
    for (std::size_t i = 0; i < 2 * FrameList::kBlockFrames + 3; ++i) reused.push_back(at(5'000'000 + i, 0x200));
    ASSERT_EQ(reused.size(), 2 * FrameList::kBlockFrames + 3);
    // Each frame is checked, since a leftover from the other lists would show a different
    // timestamp and the id 0x100.
    for (std::size_t i = 0; i < reused.size(); ++i) {
        ASSERT_EQ(reused[i].timestamp_us, 5'000'000 + i) << i;
        ASSERT_EQ(reused[i].id, 0x200u) << i;
    }
    ASSERT_EQ(other.size(), 5u);
    EXPECT_EQ(other[0].timestamp_us, 1'000'000 + 2 * FrameList::kBlockFrames - 5);
    ASSERT_EQ(snapshot.size(), 3 * FrameList::kBlockFrames);
    for (std::size_t i = 0; i < snapshot.size(); i += 101) ASSERT_EQ(snapshot[i].timestamp_us, i) << i;
}

// The limit is held between 1'000 and 100'000, and a cut goes down to the limit itself. A limit of
// 1'001 gives 1'501.5, so 1'501 frames stay and 1'502 lose 501. Frames one microsecond apart never
// reach the ten-minute retention, which leaves the count alone to decide.
TEST(TrimRamFrames, LimitIsClampedAndCutsAtOneAndAHalfTimes) {
    struct Case {
        std::uint64_t limit;
        std::size_t size;
        std::size_t removed;
    } cases[] = {
        {0, 1'500, 0},         {0, 1'501, 501},        {1'001, 1'501, 0},         {1'001, 1'502, 501},
        {100'000, 150'000, 0}, {100'000, 150'001, 50'001}, {5'000'000, 150'001, 50'001},
    };
    for (const Case& c : cases) {
        FrameList list = list_of(c.size);
        EXPECT_EQ(trim_ram_frames(list, c.limit, 10), c.removed) << c.limit << " " << c.size;
        EXPECT_EQ(list.size(), c.size - c.removed);
        if (c.removed) {
            EXPECT_EQ(list[0].timestamp_us, c.removed);
        }
    }
}

TEST(TrimRamFrames, RetentionCutsFurtherOnlyOnceTheListIsLongEnough) {
    // 120,000 frames, 115,000 of them older than the one-minute window before the newest.
    FrameList list;
    for (std::size_t i = 0; i < 115'000; ++i) list.push_back(at(i));
    for (std::size_t i = 0; i < 5'000; ++i) list.push_back(at(200'000'000 + i));
    EXPECT_EQ(trim_ram_frames(list, 100'000, 1), 0u);
    // This makes 150'001 frames, one past the threshold. The count alone would remove 50'001, but
    // the one-minute window reaches back only to 140'040'000, so all 115'000 old frames go.
    for (std::size_t i = 0; i < 30'001; ++i) list.push_back(at(200'010'000 + i));
    EXPECT_EQ(trim_ram_frames(list, 100'000, 1), 115'000u);
}

// At 10'999 frames only 9'999 are over the limit and nothing is removed; one more makes 10'000
// due, and all of them go at once.
TEST(TrimLiveFrameList, KeepsTheLimitPlusTenThousandThenCutsInOneStep) {
    LogStorageSettings settings;
    settings.ram_frame_limit = 1'000;
    FrameList list = list_of(10'999);
    EXPECT_EQ(trim_live_frame_list(list, settings), 0u);
    list.push_back(at(10'999));
    EXPECT_EQ(trim_live_frame_list(list, settings), 10'000u);
    EXPECT_EQ(list.size(), 1'000u);
    EXPECT_EQ(list[0].timestamp_us, 10'000u);

    // The default limit of a million frames: cut once 10,000 frames are due.
    FrameList large = list_of(1'009'999);
    EXPECT_EQ(trim_live_frame_list(large, LogStorageSettings{}), 0u);
    large.push_back(at(1'009'999));
    EXPECT_EQ(trim_live_frame_list(large, LogStorageSettings{}), 10'000u);

    // With 10,500 frames, 9,999 outside the retention window stay; 10,000 go.
    settings.ram_retention_minutes = 1;
    // The limit alone makes 9'500 frames due here, too few for a cut, so the result depends on how
    // many frames fall outside the one-minute window.
    FrameList aged;
    for (std::size_t i = 0; i < 9'999; ++i) aged.push_back(at(i));
    for (std::size_t i = 0; i < 501; ++i) aged.push_back(at(100'000'000 + i));
    EXPECT_EQ(trim_live_frame_list(aged, settings), 0u);
    FrameList aged_more;
    for (std::size_t i = 0; i < 10'000; ++i) aged_more.push_back(at(i));
    for (std::size_t i = 0; i < 500; ++i) aged_more.push_back(at(100'000'000 + i));
    EXPECT_EQ(trim_live_frame_list(aged_more, settings), 10'000u);
}

// The error frame shares id 0x100 with the first frame but still gets its own entry in
// seen_messages. It raises the first two counters of bus 2 and leaves the third at 0, while the
// normal frames on bus 1 raise the first and third.
TEST(AppendCounted, CountsEveryFrameByBusAndMessage) {
    FrameStore store;
    CanFrame error = at(5);
    error.is_error = true;
    error.bus = 2;
    const std::vector<CanFrame> batch = {at(1), at(2, 0x200), error};
    append_counted(store, store.frame_list, batch);
    EXPECT_EQ(store.frame_list.size(), 3u);
    EXPECT_EQ(store.total_error_frames, 1u);
    EXPECT_EQ(store.bus_frame_counters.at(1), (BusFrameCounters{2, 0, 2}));
    EXPECT_EQ(store.bus_frame_counters.at(2), (BusFrameCounters{1, 1, 0}));
    EXPECT_EQ(store.seen_messages.size(), 3u);
    store.clear();
    EXPECT_TRUE(store.frame_list.empty());
    EXPECT_TRUE(store.bus_frame_counters.empty());
}

}  // namespace
}  // namespace narvo
