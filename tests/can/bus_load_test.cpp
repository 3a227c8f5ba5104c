/*
 * Feeds frames with chosen busy times into per-bus accumulators and checks the histogram, the
 * report and its JSON text. Resetting the map sets up the configured buses, and add_frame then
 * sums busy nanoseconds into the second its timestamp falls in. A frame in a later second, or
 * close_bus_load_at, turns the finished seconds into histogram samples of 0.1 percent a bin.
 * Reports are computed from the map and an end time.
 */
#include "can/bus_load.hpp"

#include <gtest/gtest.h>

#include "can/bus_load_json.hpp"

namespace narvo {
namespace {

BusLoadAccumulatorMap one_bus(std::uint32_t baud = 500'000, std::uint32_t data_baud = 2'000'000, bool fd = false) {
    BusLoadAccumulatorMap map;
    const BusLoadInputConfig input{true, 1, baud, data_baud, fd};
    reset_bus_load_accumulators(map, {&input, 1});
    return map;
}

BusLoadReport report_of(const BusLoadAccumulatorMap& map, std::uint64_t end_us) {
    auto reports = bus_load_reports(map, end_us);
    EXPECT_EQ(reports.size(), 1u);
    // EXPECT_EQ does not stop the helper, so at() is what turns an empty list into an exception
    // instead of a read out of bounds.
    return reports.at(0);
}

TEST(BusLoad, IdleSecondsAfterTheLastFrameAreSamplesOfZero) {
    auto map = one_bus();
    map[1].add_frame(500'000, 5'000'000, BusLoadFrameKind::Classic);  // 0.5 % of second 0
    // At 3.2 s the seconds 0, 1 and 2 are complete and become samples; second 3 stays open and is
    // not sampled.
    close_bus_load_at(map, 3'200'000);
    const auto& acc = map[1];
    EXPECT_EQ(acc.open_second, 3u);
    EXPECT_EQ(acc.sample_count, 3u);
    EXPECT_EQ(acc.histogram[5], 1u);
    EXPECT_EQ(acc.histogram[0], 2u);
    const auto report = report_of(map, 3'200'000);
    EXPECT_EQ(report.protocol, "CAN Classic");
    EXPECT_EQ(report.current_percent, 0.0);
    EXPECT_EQ(report.maximum_percent, 0.5);
    EXPECT_EQ(report.maximum_at_us, 0u);
    EXPECT_EQ(report.measurement_duration_us, 3'200'000u);
    // The average covers the whole duration, the open second included: 5,000,000 ns of
    // 3,200,000,000 ns is 0.15625 percent. The factor 10 is 1000 ns per microsecond divided by 100
    // for percent.
    EXPECT_DOUBLE_EQ(report.average_percent, 5'000'000.0 / (3'200'000.0 * 10));
    EXPECT_EQ(report_of(map, 3'200'000), report);  // reporting changes nothing
}

TEST(BusLoad, HistogramBinsRoundHalfAwayFromZeroAndCapAt200Percent) {
    struct Case {
        std::uint64_t busy_ns;
        std::size_t bin;
    };
    // One bin is 1,000,000 ns of busy time: 2,500,000 ns is 2.5 bins and goes to 3, one nanosecond
    // less goes to 2, and 2.5 s, or 250 percent, is held at bin 2000.
    for (const auto& c : {Case{2'500'000, 3}, Case{2'499'999, 2}, Case{2'500'000'000, 2000}, Case{0, 0}}) {
        auto map = one_bus();
        map[1].add_frame(0, c.busy_ns, BusLoadFrameKind::Classic);
        // A frame without busy time in second 1 is enough to close second 0, which reaches the
        // histogram only then.
        map[1].add_frame(1'000'000, 0, BusLoadFrameKind::Classic);
        EXPECT_EQ(map[1].histogram[c.bin], 1u) << c.busy_ns;
    }
}

TEST(BusLoad, NinetyFifthPercentileFromTheHistogram) {
    struct Case {
        int low_intervals;
        double p95;
    };
    // The rank is 95 percent of the sample count, rounded up. With 19 low seconds and one high it
    // is 19 of 20, still low; with 18 low it is 18.05, so 19 of 19, the high one.
    for (const auto& c : {Case{19, 10.0}, Case{20, 10.0}, Case{18, 80.0}}) {
        auto map = one_bus();
        std::uint64_t second = 0;
        for (int i = 0; i < c.low_intervals; ++i) map[1].add_frame(second++ * 1'000'000, 100'000'000, BusLoadFrameKind::Classic);
        map[1].add_frame(second++ * 1'000'000, 800'000'000, BusLoadFrameKind::Classic);
        // The end time is exactly where the last second ends, so the report counts that second as
        // a sample without a call to close_bus_load_at.
        const auto report = report_of(map, second * 1'000'000);
        EXPECT_EQ(report.sample_count, static_cast<std::uint64_t>(c.low_intervals + 1));
        EXPECT_EQ(report.p95_percent, c.p95) << c.low_intervals;
        EXPECT_EQ(report.maximum_percent, 80.0);
    }
}

TEST(BusLoad, ReportsOfShortEmptyAndConfiguredMeasurements) {
    // Shorter than one second: the open second so far.
    auto short_run = one_bus();
    short_run[1].add_frame(100, 30'000'000, BusLoadFrameKind::FdBrs);
    short_run[1].add_frame(200, 10, BusLoadFrameKind::Error);
    auto report = report_of(short_run, 900'000);
    EXPECT_EQ(report.sample_count, 0u);
    EXPECT_EQ(report.p95_percent, 0.0);
    // With no finished second the current load comes from the open one, and the error frame's time
    // counts as well: 30,000,010 ns of one second is 3.000001 percent.
    EXPECT_DOUBLE_EQ(report.current_percent, 3.000001);
    EXPECT_EQ(report.fd_frames, 1u);
    // A frame with bit rate switching counts twice, as an FD frame and as an FD BRS frame.
    EXPECT_EQ(report.fd_brs_frames, 1u);
    EXPECT_EQ(report.error_frames, 1u);
    EXPECT_EQ(report.classic_frames, 0u);

    // No frame at all, bit rates of 0 reported as 1, the later input on a bus wins.
    BusLoadAccumulatorMap map;
    const BusLoadInputConfig inputs[] = {{true, 1, 500'000, 2'000'000, false}, {true, 1, 0, 0, true}, {false, 2, 1, 1, false}};
    reset_bus_load_accumulators(map, inputs);
    ASSERT_EQ(map.size(), 1u);
    close_bus_load_at(map, 7'000'000);
    // Closing a bus that has met no frame opens no second, so the seven idle seconds give no
    // samples although the duration still reports them.
    EXPECT_FALSE(map[1].open_second);
    report = report_of(map, 7'000'000);
    EXPECT_EQ(report.protocol, "CAN FD");
    EXPECT_EQ(report.nominal_bitrate, 1u);
    EXPECT_EQ(report.data_bitrate, 1u);
    EXPECT_EQ(report.sample_count, 0u);
    EXPECT_EQ(report.average_percent, 0.0);
    EXPECT_EQ(report.measurement_duration_us, 7'000'000u);
    EXPECT_FALSE(report.maximum_at_us);
    EXPECT_EQ(json::write_compact(json::to_value(report)),
              R"({"bus":1,"protocol":"CAN FD","nominal_bitrate":1,"data_bitrate":1,"sample_interval_ms":1000,)"
              R"("sample_count":0,"measurement_duration_us":7000000,"current_percent":0.0,"average_percent":0.0,)"
              R"("maximum_percent":0.0,"maximum_at_us":null,"p95_percent":0.0,"classic_frames":0,"fd_frames":0,)"
              R"("fd_brs_frames":0,"error_frames":0,"estimated":true})");
}

TEST(BusLoad, FrameKindFromFlags) {
    // The flags are added one on top of another, so the last steps show the precedence: error wins
    // over bit rate switching, which wins over plain FD.
    CanFrame f = new_can_frame(1, {}, 1);
    EXPECT_EQ(bus_load_frame_kind(f), BusLoadFrameKind::Classic);
    f.is_fd = true;
    EXPECT_EQ(bus_load_frame_kind(f), BusLoadFrameKind::Fd);
    f.is_brs = true;
    EXPECT_EQ(bus_load_frame_kind(f), BusLoadFrameKind::FdBrs);
    f.is_error = true;
    EXPECT_EQ(bus_load_frame_kind(f), BusLoadFrameKind::Error);
}

TEST(BusLoad, LiveFramesCountOnlyOnBusesWithAnAccumulator) {
    BusLoadAccumulatorMap accumulators;
    const BusLoadInputConfig inputs[] = {{true, 1, 500'000, 2'000'000, true}};
    reset_bus_load_accumulators(accumulators, inputs);
    CanFrame on_bus_1 = new_can_frame(0x123, std::vector<std::uint8_t>(8, 0x55), 1);
    on_bus_1.is_fd = true;
    on_bus_1.is_brs = true;
    CanFrame on_bus_2 = on_bus_1;
    on_bus_2.bus = 2;
    add_frame_to_bus_load(accumulators, on_bus_1);
    add_frame_to_bus_load(accumulators, on_bus_2);
    ASSERT_EQ(accumulators.size(), 1u);
    EXPECT_EQ(accumulators.at(1).fd_brs_frames, 1u);
    // 34 bits at 500 kbit/s take 68,000 ns and 113 bits at 2 Mbit/s take 56,500 ns, together
    // 124,500 ns.
    EXPECT_EQ(static_cast<std::uint64_t>(accumulators.at(1).total_busy_ns), 124'500u);
}

}  // namespace
}  // namespace narvo
