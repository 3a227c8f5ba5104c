#include "hardware/slcan/receiver.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SlcanLineSplitter, JoinsSplitLinesAndCountsProblems) {
    SlcanLineSplitter splitter;
    std::vector<CanFrame> frames;
    auto counts = splitter.feed(bytes("t1232"), frames);
    EXPECT_TRUE(frames.empty());
    counts = splitter.feed(bytes("0102\r\n\nz\r"), frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data_hex(), "01 02");
    EXPECT_EQ(counts.invalid_lines, 1u);  // "z"; the empty line counts nothing

    frames.clear();
    counts = splitter.feed(bytes("t12\a\at4560\r"), frames);
    EXPECT_EQ(counts.bells, 2u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x456u);

    frames.clear();
    const std::string overlong = std::string(300, 'x') + "\r";
    counts = splitter.feed(bytes(overlong), frames);
    EXPECT_EQ(counts.overflows, 1u);
    EXPECT_EQ(counts.invalid_lines, 1u);  // the 43 characters after the overflow
    EXPECT_TRUE(frames.empty());
}

TEST(SlcanBatchTimestamps, SpreadOverTheLineTime) {
    const auto never = [] { return std::uint64_t{0}; };
    std::vector<CanFrame> one(1);
    std::uint64_t last = 0;
    assign_slcan_batch_timestamps(one, 10'000, 30, 921600, last, never);
    EXPECT_EQ(one[0].timestamp_us, 10'000u);  // line time 326 us, one step spans it
    EXPECT_EQ(last, 10'000u);

    std::vector<CanFrame> four(4);
    last = 0;
    assign_slcan_batch_timestamps(four, 10'000, 100, 1'000'000, last, never);  // 1000 us
    EXPECT_EQ(four[0].timestamp_us, 9'250u);
    EXPECT_EQ(four[3].timestamp_us, 10'000u);

    // Never before the previous batch: the start moves up to the last timestamp.
    std::vector<CanFrame> two(2);
    last = 9'900;
    assign_slcan_batch_timestamps(two, 10'000, 100, 1'000'000, last, never);
    EXPECT_EQ(two[0].timestamp_us, 9'950u);
    EXPECT_EQ(two[1].timestamp_us, 10'000u);
}

TEST(SlcanBatchTimestamps, WaitsUntilEveryFrameGetsItsOwnMicrosecond) {
    std::vector<CanFrame> three(3);
    std::uint64_t last = 10'000;
    std::uint64_t clock = 10'000;
    assign_slcan_batch_timestamps(three, 10'000, 30, 921600, last, [&] { return ++clock; });
    EXPECT_EQ(three[0].timestamp_us, 10'001u);
    EXPECT_EQ(three[1].timestamp_us, 10'002u);
    EXPECT_EQ(three[2].timestamp_us, 10'003u);
    EXPECT_EQ(last, 10'003u);
}

TEST(SlcanTransportEvents, FullListGivesUpBatchEventsFirst) {
    SlcanTransportState state;
    record_transport_event(state, 1, "invalid_slcan_line", 0);
    EXPECT_TRUE(state.events.empty());
    record_transport_event(state, 1, "invalid_slcan_line", 2);
    record_transport_event(state, 2, "large_frame_batch", 40);
    for (std::uint64_t t = 3; t < 3 + 126; ++t) record_transport_event(state, t, "slcan_bell_reset", 1);
    ASSERT_EQ(state.events.size(), 128u);
    record_transport_event(state, 500, "serial_read_error", 1);
    ASSERT_EQ(state.events.size(), 128u);
    EXPECT_EQ(state.events.front().kind, "invalid_slcan_line");
    EXPECT_EQ(state.events[1].kind, "slcan_bell_reset");
    record_transport_event(state, 501, "serial_read_error", 1);
    EXPECT_EQ(state.events.front().kind, "slcan_bell_reset");
    EXPECT_EQ(state.events.back().source_elapsed_us, 501u);

    state.serial_bytes = 7;
    const auto snapshot = state.snapshot("usb_com_slcan", "/dev/ttyACM0");
    EXPECT_EQ(snapshot.serial_bytes, 7u);
    EXPECT_EQ(snapshot.events.size(), 128u);
    EXPECT_FALSE(snapshot.capture_source_origin_us);
    state.reset();
    EXPECT_EQ(state.serial_bytes, 0u);
    EXPECT_TRUE(state.events.empty());
}

}  // namespace
}  // namespace narvo
