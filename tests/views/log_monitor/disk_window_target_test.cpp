// Where the Log Monitors' disk windows go: the frame a pending jump or a
// scroll position needs outside the stretch on show, and the row of an
// anchored time in a stretch.

#include "views/log_monitor/disk_log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace narvo {
namespace {

DiskLog disk_log_of(std::uint64_t frames_per_chunk, std::size_t chunks) {
    DiskLog log;
    std::uint64_t first = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        LogChunkMetadata chunk;
        chunk.start_timestamp_us = i * 10'000'000;
        chunk.end_timestamp_us = (i + 1) * 10'000'000 - 1;
        chunk.frame_count = frames_per_chunk;
        log.manifest.chunks.push_back(chunk);
        log.chunk_first_index.push_back(first);
        first += frames_per_chunk;
    }
    log.manifest.total_frames = first;
    log.manifest.timeline_origin_us = 0;
    return log;
}

// Which frame the Log Monitors need that the shown stretch [lo, hi) lacks.
TEST(DiskWindowTarget, JumpsFirstThenScrollPositions) {
    const DiskLog log = disk_log_of(100'000, 10);  // 1,000,000 frames over 100 s
    const std::uint64_t total = 1'000'000;
    const std::vector<std::uint64_t> visible = {1, 2};

    LogMonitorNavigation navigation;
    navigation.scroll_fractions[1] = 0.95;
    navigation.scroll_fractions[2] = 0.95;
    EXPECT_FALSE(disk_window_target(log, navigation, visible, total, 900'000, 1'000'000)) << "all on show";

    // A jump outside wins and is consumed.
    navigation.jump_requests[2] = 25.0;
    auto target = disk_window_target(log, navigation, visible, total, 900'000, 1'000'000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->index, 250'000u);
    EXPECT_DOUBLE_EQ(target->fraction, 250'000.0 / 999'999.0);
    EXPECT_TRUE(navigation.jump_requests.empty());

    // A jump inside the stretch leaves the scroll positions to decide.
    navigation.jump_requests[1] = 95.0;
    navigation.scroll_fractions[2] = 0.1;
    target = disk_window_target(log, navigation, visible, total, 900'000, 1'000'000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->index, 100'000u);

    // No position counts as the bottom; positions beyond 0..1 are clamped.
    navigation.scroll_fractions = {{2, -3.0}};
    target = disk_window_target(log, navigation, visible, total, 100'000, 200'000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->index, 999'999u) << "instance 1 has no position: the bottom";
    navigation.scroll_fractions = {{1, 7.0}, {2, -3.0}};
    target = disk_window_target(log, navigation, visible, total, 900'000, 1'000'000);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->index, 0u);
    EXPECT_EQ(target->fraction, 0.0);
}

TEST(DiskWindowTarget, RowOfAnAnchoredTime) {
    FrameList frames;
    for (std::uint64_t t : {1'000'000u, 2'000'000u, 3'000'000u}) {
        CanFrame frame = new_can_frame(1, {}, 1);
        frame.timestamp_us = t;
        frames.push_back(frame);
    }
    EXPECT_EQ(row_at_time(frames, 0.5), 0u);
    EXPECT_EQ(row_at_time(frames, 2.0), 1u);
    EXPECT_EQ(row_at_time(frames, 2.5), 2u);
    EXPECT_EQ(row_at_time(frames, 9.0), 2u);
    EXPECT_EQ(row_at_time(FrameList(), 1.0), 0u);
}

}  // namespace
}  // namespace narvo
