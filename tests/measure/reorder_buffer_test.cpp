#include "measure/reorder_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace narvo {
namespace {

CanFrame frame_at(std::uint64_t timestamp_us, std::uint32_t bus = 1, std::uint32_t id = 0x100) {
    CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1}, bus);
    frame.timestamp_us = timestamp_us;
    return frame;
}

void push(FrameReorderBuffer& buffer, std::vector<CanFrame> batch, std::optional<std::uint64_t> now_us) {
    buffer.push(batch, now_us);
}

std::vector<std::uint64_t> times(const std::vector<CanFrame>& frames) {
    std::vector<std::uint64_t> out;
    for (const auto& f : frames) out.push_back(f.timestamp_us);
    return out;
}

TEST(FrameReorderBuffer, ReleasesInTimeOrderOnceTwentyMillisecondsOld) {
    FrameReorderBuffer buffer;
    push(buffer, {frame_at(980'001), frame_at(979'999, 2), frame_at(980'000)}, 1'000'000);
    std::vector<CanFrame> out;
    EXPECT_EQ(buffer.release(false, 1'000'000, out), 2u);
    EXPECT_EQ(times(out), (std::vector<std::uint64_t>{979'999, 980'000}));
    EXPECT_EQ(buffer.pending(), 1u);
    out.clear();
    EXPECT_EQ(buffer.release(true, 1'000'000, out), 1u);
    EXPECT_EQ(out[0].timestamp_us, 980'001u);
}

TEST(FrameReorderBuffer, EqualTimestampsLeaveInPushOrder) {
    FrameReorderBuffer buffer;
    push(buffer, {frame_at(500, 1, 0xA), frame_at(900, 1, 0xB)}, std::nullopt);
    push(buffer, {frame_at(500, 2, 0xC), frame_at(500, 3, 0xD)}, std::nullopt);  // out of order behind 900
    std::vector<CanFrame> out;
    buffer.release(true, std::nullopt, out);
    std::vector<std::uint32_t> ids;
    for (const auto& f : out) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xA, 0xC, 0xD, 0xB}));
}

TEST(FrameReorderBuffer, LateFramesAreCountedPerBusAndStillReleased) {
    FrameReorderBuffer buffer;
    push(buffer, {frame_at(10'000)}, 40'000);
    std::vector<CanFrame> out;
    buffer.release(false, 40'000, out);
    ASSERT_EQ(buffer.release_watermark_us(), 10'000u);
    push(buffer, {frame_at(10'000), frame_at(9'000, 2), frame_at(8'000, 2)}, 41'000);  // equal to the watermark is not late
    EXPECT_EQ(buffer.stats().late_arrivals, 2u);
    EXPECT_EQ(buffer.stats().late_arrivals_by_bus, (std::map<std::uint32_t, std::uint64_t>{{2, 2}}));
    EXPECT_EQ(buffer.stats().maximum_lateness_us, 33'000u);
    out.clear();
    buffer.release(false, 41'000, out);
    EXPECT_EQ(times(out), (std::vector<std::uint64_t>{8'000, 9'000, 10'000}));
}

TEST(FrameReorderBuffer, EarlyClockReleasesOnlyTimestampZero) {
    FrameReorderBuffer buffer;
    push(buffer, {frame_at(0), frame_at(1)}, 19'999);
    std::vector<CanFrame> out;
    EXPECT_EQ(buffer.release(false, 19'999, out), 1u);
    EXPECT_EQ(buffer.release(false, std::nullopt, out), 0u);
}

TEST(FrameReorderBuffer, MoreThanOneHundredThousandPendingAreFlushedOldestFirst) {
    FrameReorderBuffer buffer;
    std::vector<CanFrame> batch;
    for (std::uint64_t i = 0; i < 100'005; ++i) batch.push_back(frame_at(1'000'000 + (i * 7919) % 100'005));
    buffer.push(batch, 1'000'000);
    EXPECT_EQ(buffer.stats().max_pending_frames, 100'005u);
    std::vector<CanFrame> out;
    EXPECT_EQ(buffer.release(false, 1'000'000, out), 5u);
    EXPECT_EQ(times(out), (std::vector<std::uint64_t>{1'000'000, 1'000'001, 1'000'002, 1'000'003, 1'000'004}));
    EXPECT_EQ(buffer.stats().forced_flushes, 5u);
    EXPECT_EQ(buffer.release(false, 1'000'000, out), 0u);
    out.clear();
    EXPECT_EQ(buffer.release(true, 1'000'000, out), 100'000u);
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LE(out[i - 1].timestamp_us, out[i].timestamp_us);
    EXPECT_EQ(buffer.release(true, 1'000'000, out), 0u);
}

// Many GUI frames of several inputs whose batches overlap in time but stay
// inside the 20 ms window: over the whole run the released frames are
// exactly all frames in (timestamp, arrival) order, whichever way each
// release went (the in-order run, the heap, or both).
TEST(FrameReorderBuffer, LongRunsReleaseEveryFrameOnceInTimeOrder) {
    FrameReorderBuffer buffer;
    std::mt19937 random(11);
    std::vector<CanFrame> all;
    std::vector<CanFrame> released;
    std::uint64_t now = 50'000;
    std::uint32_t arrival = 0;
    for (int step = 0; step < 150; ++step) {
        std::vector<CanFrame> batch;
        const int count = static_cast<int>(random() % 1500);
        const bool shuffled = step % 5 == 0;
        for (int i = 0; i < count; ++i) {
            // Mostly in order; every fifth batch comes up to 15 ms late and mixed.
            const std::uint64_t t = shuffled ? now - static_cast<std::uint64_t>(random() % 15'000) : now - 1'000 + static_cast<std::uint64_t>(i) * 1'000 / static_cast<std::uint64_t>(std::max(count, 1));
            batch.push_back(frame_at(t, 1 + arrival % 3, arrival));
            ++arrival;
        }
        all.insert(all.end(), batch.begin(), batch.end());
        buffer.push(batch, now);
        buffer.release(false, now, released);
        now += 1'000 + random() % 9'000;
    }
    buffer.release(true, now, released);
    EXPECT_EQ(buffer.stats().late_arrivals, 0u);
    std::stable_sort(all.begin(), all.end(), [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
    ASSERT_EQ(released.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(released[i].timestamp_us, all[i].timestamp_us) << i;
        ASSERT_EQ(released[i].id, all[i].id) << i;
    }
}

}  // namespace
}  // namespace narvo
