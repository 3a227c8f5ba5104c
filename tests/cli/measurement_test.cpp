// The command-line measurement in process: the simulator back end, watch
// limits, a disconnected channel and the frame limit of a long capture.

#include "cli/measurement.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // Stopping may add frames that were still waiting, so the count can grow past the five watched
    // but must not shrink.
    EXPECT_GE(session.frames.size(), 5u);
    EXPECT_EQ(cli_watch_frames(session, 10, std::nullopt, std::nullopt, false).error(),
              "Start measurement before watching frames.");
}

TEST(CliMeasurement, LongCaptureKeepsTheNewestFramesAndCountsTheDropped) {
    CliSession session;
    session.frame_limit = 5;
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    session.capture_rx = std::move(receiver);
    // This back end is never opened; the frames come from the test's own channel. It is there to
    // show below that it outlives the end of the capture.
    session.backend = std::make_unique<SimulatorBackend>();
    session.running = true;
    for (std::uint32_t i = 0; i < 12; ++i) {
        CanFrame frame = new_can_frame(i, std::vector<std::uint8_t>{}, 1);
        // Adding 1 keeps the first frame from having time zero.
        frame.timestamp_us = 1 + i;
        sender.send(frame);
    }
    // Twelve frames with identifiers 0 to 11 meet a limit of 5: the oldest seven are dropped and 7
    // to 11 remain.
    drain_cli_capture(session, false, 0);
    ASSERT_EQ(session.frames.size(), 5u);
    EXPECT_EQ(session.frames.front().id, 7u);
    EXPECT_EQ(session.frames.back().id, 11u);
    EXPECT_EQ(session.dropped_frames, 7u);
    // The sender goes away: the measurement has ended, the back end waits for stop.
    sender.reset();
    drain_cli_capture(session, false, 0);
    // Draining a channel whose sender is gone clears the running flag and the receiver, but leaves
    // the back end for cli_stop_measurement to release.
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
    // The start is set 2.5 s back, so a frame stamped with the time since the start must carry at
    // least 2,500,000 µs.
    session.started_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
    for (int i = 0; i < 4; ++i) sender.send(new_can_frame(0x10, std::vector<std::uint8_t>{}, 1));
    // With the flag set, a maximum of 0 takes nothing; in the test above, with the flag unset, the
    // same 0 did not hold any frame back.
    drain_cli_capture(session, true, 0);
    EXPECT_TRUE(session.frames.empty());
    drain_cli_capture(session, true, 3);
    ASSERT_EQ(session.frames.size(), 3u);
    EXPECT_GE(session.frames[0].timestamp_us, 2'500'000u);
    // The generous upper bound leaves room for a slow machine while still requiring a time counted
    // from the start.
    EXPECT_LT(session.frames[0].timestamp_us, 60'000'000u);
    // The sender still exists, so the capture goes on, with one of the four frames left in the
    // channel.
    EXPECT_TRUE(session.running);
}

// A back end whose port held frames beyond its stop's bound: it counts them
// as an SLCAN adapter does.
class FramesLeftAtStopBackend final : public CanBackend {
public:
    [[nodiscard]] std::string_view name() const override { return "left at stop"; }
    // The sender is ignored, as the test feeds the session through its own channel.
    std::expected<void, std::string> open(FrameSender) override { return {}; }
    std::expected<void, std::string> transmit(const CanFrame&) override { return {}; }
    void close() override {}
    [[nodiscard]] bool is_active() const override { return true; }
    [[nodiscard]] std::optional<TransportDiagnostics> transport_diagnostics() const override {
        TransportDiagnostics diagnostics;
        diagnostics.frames_left_at_stop = 5;
        return diagnostics;
    }
};

// The capture's end names the frames the stop read and did not keep.
TEST(CliMeasurement, TheCapturesEndCountsTheFramesReadAndNotKept) {
    CliSession session;
    auto [sender, receiver] = unbounded_channel<CanFrame>();
    session.capture_rx = std::move(receiver);
    session.backend = std::make_unique<FramesLeftAtStopBackend>();
    session.running = true;
    // The frames are queued before the watch starts, so they are already waiting when it drains
    // the channel.
    for (std::uint32_t i = 0; i < 3; ++i) sender.send(new_can_frame(i, std::vector<std::uint8_t>{}, 1));
    ::testing::internal::CaptureStdout();
    const auto watched = cli_watch_frames(session, 0, std::nullopt, std::nullopt, false, WatchEnd::EndCapture);
    // Standard output is given back before the first assertion, since a failing ASSERT leaves the
    // test at once and would keep it captured.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(watched.has_value()) << watched.error();
    // The elapsed time varies between runs, so only the text before and after it is compared.
    EXPECT_TRUE(out.starts_with("Captured 3 frames in ")) << out;
    EXPECT_TRUE(out.ends_with(" ms (total 3). 5 more frames were read and not kept.\n")) << out;
}

}  // namespace
}  // namespace narvo
