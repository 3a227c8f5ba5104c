// What a finished measurement reports: the alignment verdicts of one input and
// the console lines of the stop.
#include "measure/diagnostics.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// The rate verdict and the drift need 20 anchors: 19 give neither.
TEST(SessionDiagnostics, TheRateVerdictNeedsTwentyAnchors) {
    // An empty optional means the report must leave the value out, not give it as zero.
    struct Case {
        std::uint64_t anchors;
        bool verified;
        std::optional<double> drift_ppm;
        std::optional<std::uint64_t> residual_us;
    };
    // The cases sit on both sides of the limit, so a comparison that is off by one fails at 19 or
    // at 20.
    const Case cases[] = {
        {19, false, std::nullopt, std::nullopt},
        {20, true, -99.990001, 37},
        {21, true, -99.990001, 37},
    };
    for (const Case& c : cases) {
        CaptureStatistics statistics;
        statistics.source_origin_us = 1'000;
        statistics.common_origin_us = 4'000;
        statistics.alignment_samples = 2;
        // 100,000 ppb is a factor of 1.0001; its inverse less one is -99.990001 ppm to six
        // decimals, hence the negative drift expected above.
        statistics.rate_correction_ppb = 100'000;
        statistics.rate_anchor_count = c.anchors;
        // Set in every case: with 19 anchors the report must withhold this 37 although the
        // statistics hold it.
        statistics.rate_max_residual_us = 37;
        const InputDiagnostics out = input_diagnostics(2, "SLCAN", "USB-COM /dev/ttyACM0", std::nullopt, statistics);
        EXPECT_EQ(out.transport.timestamp_rate_verified, c.verified) << c.anchors;
        EXPECT_EQ(out.transport.timestamp_clock_drift_ppm, c.drift_ppm) << c.anchors;
        EXPECT_EQ(out.transport.timestamp_rate_max_residual_us, c.residual_us) << c.anchors;
        // The raw count is reported even when it is too low for a verdict.
        EXPECT_EQ(out.transport.timestamp_rate_anchor_count, c.anchors);
        // The offset has a verdict of its own, which holds with 19 anchors too: 4,000 - 1,000 =
        // 3,000 us.
        EXPECT_TRUE(out.transport.timestamp_alignment_verified);
        EXPECT_EQ(out.transport.timestamp_alignment_offset_us, 3'000);
    }
}

// Milliseconds with three decimals, whatever their size.
TEST(SessionDiagnostics, TheOrderingWarningGivesMillisecondsWithThreeDecimals) {
    FrameOrderingStats stats;
    stats.reorder_window_us = 20'000;
    stats.late_arrivals = 5;
    // Bus 10 is given first, yet the line must list Bus 2 before it: the order is by number, not
    // by text.
    stats.late_arrivals_by_bus = {{10, 1}, {2, 4}};
    stats.forced_flushes = 0;
    stats.max_pending_frames = 123;
    stats.maximum_lateness_us = 1'235;
    EXPECT_EQ(frame_ordering_warning(stats),
              "Frame ordering warning: 5 late frame(s) beyond 20.000 ms — Bus 2: 4, Bus 10: 1. No drops. Forced flushes: 0, "
              "peak queue: 123, max host delay: 1.235 ms.");
    // Without counts by bus the total of 5 stays and the line says "Bus unknown".
    stats.late_arrivals_by_bus.clear();
    stats.reorder_window_us = 150'500;
    stats.maximum_lateness_us = 12'345'678;
    stats.forced_flushes = 7;
    EXPECT_EQ(frame_ordering_warning(stats),
              "Frame ordering warning: 5 late frame(s) beyond 150.500 ms — Bus unknown. No drops. Forced flushes: 7, "
              "peak queue: 123, max host delay: 12345.678 ms.");
}

// The log's duration in minutes with one decimal.
TEST(SessionDiagnostics, TheFinalizedLineGivesTheLogsMinutes) {
    // 90,000,000 us / 60,000,000 = 1.5 minutes; the frame count has no thousands separator.
    EXPECT_EQ(finalized_log_line(1'234, 90'000'000), "Temporary log finalized: 1234 frames, 1.5 minutes.");
    EXPECT_EQ(finalized_log_line(0, 2'000), "Temporary log finalized: 0 frames, 0.0 minutes.");
    EXPECT_EQ(finalized_log_line(7, 3'600'000'000), "Temporary log finalized: 7 frames, 60.0 minutes.");
}

}  // namespace
}  // namespace narvo
