/*
 * Runs the worker to completion on lists of synthetic frames, then drains its channel and checks
 * the order, positions and contents of what it sent.
 */
#include "loading/signal_stats_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace narvo {
namespace {

// The worker reports its progress after every 50,000 frames and at the end,
// counting from the first frame it was asked to cover; reports it adds by
// the clock on a slow machine lie between, in order. Done comes last.
TEST(SignalStatsWorker, ReportsProgressEveryFiftyThousandFramesAndAtTheEnd) {
    struct Case {
        std::uint64_t first;
        std::uint64_t frames;
        // Positions in the whole list that must be reported, not offsets from first: starting at
        // 30'000 still expects 50'000, and 80'000 would fail the cadence check below. Extra
        // reports are allowed.
        std::vector<std::uint64_t> reported;
    };
    const Case cases[] = {
        {0, 120'000, {50'000, 100'000, 120'000}},
        {30'000, 100'000, {50'000, 100'000}},
        {100'000, 100'000, {}},
    };
    for (const Case& c : cases) {
        std::vector<CanFrame> batch(c.frames, new_can_frame(0x10, std::vector<std::uint8_t>{1, 2}, 1));
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].timestamp_us = i;
        FrameList frames;
        frames.append(std::move(batch));
        auto [sender, receiver] = unbounded_channel<SignalStatsMessage>();
        // Nothing reads the channel until this call returns, so it has to be unbounded to hold
        // every message.
        run_signal_stats_worker(SignalStatsWorkerInput{std::move(sender), frames, {}, 7, c.first});
        std::vector<std::uint64_t> processed;
        std::optional<SignalStatsDone> done;
        while (auto message = receiver.try_recv()) {
            // Fails on a second Done as well as on late progress.
            ASSERT_FALSE(done) << "a report after Done";
            if (auto* progress = std::get_if<SignalStatsProgress>(&*message)) {
                EXPECT_EQ(progress->total, c.frames);
                EXPECT_EQ(progress->generation, 7u);
                processed.push_back(progress->processed);
            } else {
                done = std::get<SignalStatsDone>(std::move(*message));
            }
        }
        ASSERT_TRUE(done) << c.first;
        EXPECT_EQ(done->first, c.first);
        EXPECT_EQ(done->frame_count, c.frames);
        // Equal neighbours pass, so a position may be repeated.
        EXPECT_TRUE(std::ranges::is_sorted(processed)) << c.first;
        for (const std::uint64_t at : c.reported) {
            EXPECT_NE(std::ranges::find(processed, at), processed.end()) << "no report at " << at << ", first " << c.first;
        }
        for (const std::uint64_t at : processed) {
            // Clock-driven reports may fall only on multiples of 1024, such as 51'200.
            EXPECT_TRUE(at % 1024 == 0 || at % 50'000 == 0 || at == c.frames) << "a report off the cadence at " << at;
        }
    }
}

}  // namespace
}  // namespace narvo
