// The command-line measurement in process: the simulator back end, watch
// limits, a disconnected channel and the frame limit of a long capture.

#include "cli/measurement.hpp"

#include <gtest/gtest.h>

#include "hardware/simulator/backend.hpp"

namespace narvo {
namespace {

TEST(CliMeasurement, SimulatorWatchWithLimitThenStop) {
    CliSession session;
    ASSERT_TRUE(cli_start_measurement(session).has_value());
    EXPECT_TRUE(session.running);
    ASSERT_TRUE(cli_watch_frames(session, 2000, 5, std::nullopt, false).has_value());
    EXPECT_EQ(session.frames.size(), 5u);
    for (const CanFrame& frame : session.frames) EXPECT_EQ(frame.bus, 1u);
    cli_stop_measurement(session);
    EXPECT_FALSE(session.running);
    EXPECT_FALSE(session.backend);
    EXPECT_GE(session.frames.size(), 5u);
    EXPECT_EQ(cli_watch_frames(session, 10, std::nullopt, std::nullopt, false).error(),
              "Start measurement before watching frames.");
}

TEST(CliMeasurement, LongCaptureKeepsTheNewestFramesAndCountsTheDropped) {
    CliSession session;
    session.frame_limit = 5;
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    session.capture_rx = std::move(receiver);
    session.backend = std::make_unique<SimulatorBackend>();
    session.running = true;
    for (std::uint32_t i = 0; i < 12; ++i) {
        CanFrame frame = new_can_frame(i, std::vector<std::uint8_t>{}, 1);
        frame.timestamp_us = 1 + i;
        sender.send(frame);
    }
    drain_cli_capture(session, false, 0);
    ASSERT_EQ(session.frames.size(), 5u);
    EXPECT_EQ(session.frames.front().id, 7u);
    EXPECT_EQ(session.frames.back().id, 11u);
    EXPECT_EQ(session.dropped_frames, 7u);
    // The sender goes away: the measurement has ended, the back end waits for stop.
    sender.reset();
    drain_cli_capture(session, false, 0);
    EXPECT_FALSE(session.running);
    EXPECT_FALSE(session.capture_rx.has_value());
    EXPECT_TRUE(session.backend);
    cli_stop_measurement(session);
    EXPECT_FALSE(session.backend);
}

TEST(CliMeasurement, LimitedDrainTakesAtMostMaxAndStampsUntimedFrames) {
    CliSession session;
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    session.capture_rx = std::move(receiver);
    session.running = true;
    session.started_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
    for (int i = 0; i < 4; ++i) sender.send(new_can_frame(0x10, std::vector<std::uint8_t>{}, 1));
    drain_cli_capture(session, true, 0);
    EXPECT_TRUE(session.frames.empty());
    drain_cli_capture(session, true, 3);
    ASSERT_EQ(session.frames.size(), 3u);
    EXPECT_GE(session.frames[0].timestamp_us, 2'500'000u);
    EXPECT_LT(session.frames[0].timestamp_us, 60'000'000u);
    EXPECT_TRUE(session.running);
}

}  // namespace
}  // namespace narvo
