/*
 * Checks the parts an SLCAN receiver is built from without opening a serial port: the line
 * splitter, the collapser of BEL errors, the batch timestamps and the transport event list. Time
 * is passed in as plain microsecond numbers or as a callable clock, so nothing here sleeps. The
 * splitter, the collapser and the `last` timestamp carry state from one call to the next, so the
 * steps inside a test depend on their order.
 */
#include "hardware/slcan/receiver.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// The span borrows the text's storage: a temporary string passed here lives to the end of the full
// expression, long enough for one feed call.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SlcanLineSplitter, JoinsSplitLinesAndCountsProblems) {
    SlcanLineSplitter splitter;
    std::vector<CanFrame> frames;
    auto counts = splitter.feed(bytes("t1232"), frames);
    EXPECT_TRUE(frames.empty());
    // The partial line is kept between calls: "t1232" and "0102" join to ID 0x123, length 2, data
    // 01 02. The counts cover one call only.
    counts = splitter.feed(bytes("0102\r\n\nz\r"), frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data_hex(), "01 02");
    EXPECT_EQ(counts.invalid_lines, 1u);  // "z"; the empty line counts nothing

    frames.clear();
    // A BEL drops the partial line before it: with "t12" kept, the line would read "t12t4560" and
    // ID 0x456 would not come out.
    counts = splitter.feed(bytes("t12\a\at4560\r"), frames);
    EXPECT_EQ(counts.bells, 2u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x456u);

    frames.clear();
    const std::string overlong = std::string(300, 'x') + "\r";
    counts = splitter.feed(bytes(overlong), frames);
    EXPECT_EQ(counts.overflows, 1u);
    EXPECT_EQ(counts.invalid_lines, 0u);  // the rest of the line up to its end is dropped
    EXPECT_TRUE(frames.empty());

    // The tail of an overlong line never decodes as a frame, even when it looks
    // like one; the next line does.
    counts = splitter.feed(bytes(std::string(256, 'x') + "t1230\rt4561AB\r"), frames);
    EXPECT_EQ(counts.overflows, 1u);
    EXPECT_EQ(counts.invalid_lines, 0u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x456u);
}

TEST(SlcanAdapterErrors, BellsWithinAWindowBecomeOneFrameWithTheirCount) {
    AdapterErrorCollapser collapser;
    EXPECT_FALSE(collapser.take_due(0));
    // The first BEL opens the window at 1,000 us, so it is due at 101,000. The add at 90,000 joins
    // it without extending it: 3 + 0 + 2 = 5.
    collapser.add(3, 1'000);
    collapser.add(0, 2'000);
    EXPECT_FALSE(collapser.take_due(100'999)) << "the window is still open";
    collapser.add(2, 90'000);
    auto first = collapser.take_due(101'000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 5u);
    EXPECT_TRUE(first->is_error);
    EXPECT_EQ(first->error_kind, 18);
    EXPECT_FALSE(collapser.take_due(500'000));
    collapser.add(1, 600'000);
    // Hands out the pending count at once, without waiting for the window to pass.
    auto forced = collapser.take();
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->count, 1u);
    EXPECT_FALSE(collapser.take());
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
    // The batch starts at 10,000 - 1,000 = 9,000, and four steps of 250 us end exactly on the read
    // time.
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
    // The last timestamp equals the read time, which leaves no room for three distinct values, so
    // the clock is polled until it reaches 10,003.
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
    // The large_frame_batch event goes first although invalid_slcan_line is older; with no batch
    // event left, the next record pushes out the oldest one.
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
