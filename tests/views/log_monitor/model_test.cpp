/*
 * Exercises the Log Monitor's row model without drawing anything. A frame source goes through
 * prepare_log_monitor_rows, which brings the tab's passing positions up to date and returns the
 * rows to show; copying then reads the same tab state. Summary rows are built up frame by frame
 * beside an index that has to match their order. The row window turns a scroll fraction into a
 * first row, and clicks, arrow keys and time jumps change the tab's selection and publish times
 * through the link. Positions refer to the current list, so trims from the front have to shift
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "logfile/asc/reader.hpp"
#include "logfile/frame_record.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/passing_frames.hpp"
#include "views/log_monitor/row_text.hpp"
#include "views/log_monitor/sorting.hpp"

namespace narvo {
namespace {

// A frame with its time in microseconds; tests set direction, format or error fields afterwards
// where they matter.
CanFrame frame_at(std::uint32_t id, std::uint64_t us, std::vector<std::uint8_t> data = {}, std::uint32_t bus = 1) {
    CanFrame frame = new_can_frame(id, data, bus);
    frame.timestamp_us = us;
    return frame;
}

// Turns display rows back into positions in the source list, so that one comparison checks both
// which frames are shown and in what order.
std::vector<std::size_t> positions_of(const FrameRows& rows) {
    std::vector<std::size_t> out;
    for (std::size_t row = 0; row < rows.size(); ++row) out.push_back(rows.frame_index(row));
    return out;
}

TEST(LogMonitorFiltering, NewFramesAreFilteredIncrementallyAndTrimsShiftPositions) {
    std::vector<CanFrame> frames;
    // Odd positions get 0x100, the identifier the filter lets through.
    for (std::uint32_t i = 0; i < 10; ++i) frames.push_back(frame_at(i % 2 ? 0x100 : 0x200, i * 10));
    LogMonitorTabState tab;
    tab.applied_filter.id_query = "100";
    MessageSummaryState summary;
    IndexedFrameSource source(frames);
    EXPECT_EQ(positions_of(prepare_log_monitor_rows(tab, source, summary, 1, false).frames),
              (std::vector<std::size_t>{1, 3, 5, 7, 9}));

    // Four frames leave the front and four arrive in the same GUI frame: the
    // length is unchanged, yet every position must follow its frame.
    tab.selected_frame = 5;
    frames.erase(frames.begin(), frames.begin() + 4);
    for (std::uint32_t i = 10; i < 14; ++i) frames.push_back(frame_at(i % 2 ? 0x100 : 0x200, i * 10));
    // The second argument tells how many frames have left the front. Old positions 5, 7 and 9
    // become 1, 3 and 5, and the new frames 11 and 13 land at 7 and 9. The length is 10 as before,
    // so this count is what reveals the change.
    IndexedFrameSource trimmed(frames, 4);
    const auto rows = prepare_log_monitor_rows(tab, trimmed, summary, 1, false);
    for (std::size_t row = 0; row < rows.frames.size(); ++row) EXPECT_EQ(rows.frames.frame(row).id, 0x100u);
    EXPECT_EQ(positions_of(rows.frames), (std::vector<std::size_t>{1, 3, 5, 7, 9}));
    // Position 5 minus the 4 trimmed frames.
    EXPECT_EQ(tab.selected_frame, 1u) << "the selection follows its frame";

    // A replaced list (new generation) is filtered from its first frame.
    std::vector<CanFrame> other{frame_at(0x100, 0), frame_at(0x100, 1)};
    // Generation 1 makes the positions kept from the old list void, although the tab and its
    // filter are the same.
    IndexedFrameSource replaced(other, 0, 1);
    EXPECT_EQ(prepare_log_monitor_rows(tab, replaced, summary, 1, false).count, 2u);
}

TEST(LogMonitorFiltering, PassListAloneActivatesFilteringAndCopyFollowsStoredOrder) {
    std::vector<CanFrame> frames{frame_at(0x300, 0, {1}), frame_at(0x100, 1, {2}), frame_at(0x300, 2, {0x01, 0xAB})};
    LogMonitorTabState tab;
    // The applied filter stays at its default, so this one enabled entry has to turn filtering on
    // by itself; it lets positions 0 and 2 pass.
    tab.message_filters.pass_messages.push_back({1, 0x300, "M", true});
    tab.sort_keys = {{LogColumn::ID, true}};
    MessageSummaryState summary;
    IndexedFrameSource source(frames);
    const auto rows = prepare_log_monitor_rows(tab, source, summary, 1, false);
    EXPECT_TRUE(rows.filtering);
    EXPECT_EQ(rows.count, 2u);
    const std::string text = copy_visible_log_rows(tab, {LogColumn::Dir, LogColumn::Data}, source, summary.rows, {});
    EXPECT_EQ(text, "Dir\tData\nRx\t01\nRx\t01 AB\n");
}

// The copy keeps the stored order whatever the rows are sorted by, with
// and without a filter.
TEST(LogMonitorCopy, RowsAreCopiedInStoredOrderNotInSortedOrder) {
    std::vector<CanFrame> frames{frame_at(0x300, 0), frame_at(0x100, 1), frame_at(0x200, 2), frame_at(0x100, 3)};
    IndexedFrameSource source(frames);
    MessageSummaryState summary;
    // Both values of the sort flag are tried, and the expected text is the same for each.
    for (const bool ascending : {true, false}) {
        LogMonitorTabState tab;
        tab.sort_keys = {{LogColumn::ID, ascending}};
        (void)prepare_log_monitor_rows(tab, source, summary, 1, false);
        EXPECT_EQ(copy_visible_log_rows(tab, {LogColumn::ID}, source, summary.rows, {}), "Id(h)\n300\n100\n200\n100\n");
        // The pass list has changed, so the rows must be prepared again before copying: the copy
        // relies on the passing positions in the tab, now 0, 1 and 3.
        tab.message_filters.pass_messages = {{1, 0x300, "A", true}, {1, 0x100, "B", true}};
        (void)prepare_log_monitor_rows(tab, source, summary, 1, false);
        ASSERT_EQ(tab.passing.positions.size(), 3u);
        EXPECT_EQ(copy_visible_log_rows(tab, {LogColumn::ID}, source, summary.rows, {}), "Id(h)\n300\n100\n100\n");
    }
}

// In summary mode the copy has one line per message, the time column headed
// by the Delta T mode and filled with that period in milliseconds.
TEST(LogMonitorCopy, SummaryModeCopiesTheMessagePeriods) {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    // The four times give periods of 10,000, 20,000 and 500 us. Their sum is 30,500, and a third
    // of it, 10,166.7 us, is shown as 10.167 ms.
    for (const std::uint64_t us : {0u, 10'000u, 30'000u, 30'500u}) accumulate_message_summary(frame_at(0x123, us, {0xAB}), rows, index);
    ASSERT_EQ(rows.size(), 1u);
    // No frames at all: in summary mode the text comes from the summary rows alone.
    std::vector<CanFrame> none;
    IndexedFrameSource source(none);
    struct Case {
        DeltaTMode mode;
        const char* text;
    };
    for (const Case& c : {Case{DeltaTMode::Avg, "Delta T Avg\tId(h)\tData\n10.167 ms\t123\tAB\n"},
                          Case{DeltaTMode::Min, "Delta T Min\tId(h)\tData\n0.500 ms\t123\tAB\n"},
                          Case{DeltaTMode::Max, "Delta T Max\tId(h)\tData\n20.000 ms\t123\tAB\n"}}) {
        LogMonitorTabState tab;
        tab.summary_mode = true;
        tab.delta_mode = c.mode;
        EXPECT_EQ(copy_visible_log_rows(tab, {LogColumn::Time, LogColumn::ID, LogColumn::Data}, source, rows, {}), c.text);
    }
}

// In Min and Max mode a summary row's Data cell is a link to the time where
// that period ended; in Avg mode, or where no link can be drawn, it shows the payload.
TEST(LogMonitorCopy, TheSummaryDataLinkGoesToTheModesPeriod) {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    // The shortest period, 500 us, ends at 30,500 us and the longest, 20,000 us, at 30,000 us;
    // those end times are the link targets below.
    for (const std::uint64_t us : {0u, 10'000u, 30'000u, 30'500u}) accumulate_message_summary(frame_at(0x123, us, {0xAB}), rows, index);
    ASSERT_EQ(rows.size(), 1u);
    struct Case {
        DeltaTMode mode;
        bool link;
        std::string text;
    };
    for (const Case& c : {Case{DeltaTMode::Min, true, "Go to 0.030500 s"}, Case{DeltaTMode::Max, true, "Go to 0.030000 s"},
                          Case{DeltaTMode::Avg, false, "AB"}}) {
        // Starts as the opposite of what is expected, so the check fails unless summary_cell
        // writes the flag in either case.
        bool is_link = !c.link;
        EXPECT_EQ(summary_cell(rows[0], LogColumn::Data, c.mode, {}, &is_link).text, c.text);
        EXPECT_EQ(is_link, c.link);
        // Without the flag pointer the caller cannot draw a link, so even Min and Max give the
        // payload.
        EXPECT_EQ(summary_cell(rows[0], LogColumn::Data, c.mode, {}).text, "AB") << "no link asked for";
    }
}

TEST(LogMonitorSorting, ColumnOrderCompletionAndClickCycle) {
    struct Case {
        std::vector<LogColumn> stored;
        std::vector<LogColumn> completed;
    };
    using C = LogColumn;
    // An order lacking only Dir gets it between CH and ID. A lone Data stays in front, and the
    // missing five follow in the default order, which the empty case shows in full.
    for (const Case& c : std::vector<Case>{
             {{C::Time, C::CH, C::ID, C::DLC, C::Data}, {C::Time, C::CH, C::Dir, C::ID, C::DLC, C::Data}},
             {{C::Data}, {C::Data, C::Dir, C::Time, C::CH, C::ID, C::DLC}},
             {{}, {C::Dir, C::Time, C::CH, C::ID, C::DLC, C::Data}},
         }) {
        // Completed in place, hence the copy of the constant case.
        auto order = c.stored;
        complete_log_column_order(order);
        EXPECT_EQ(order, c.completed);
    }
    std::vector<LogSortKey> keys;
    // The first click on a column sorts ascending, the second descending and the third drops the
    // key. Time keeps its first rank on the second click although CH was clicked in between.
    click_sort_key(keys, C::Time);
    click_sort_key(keys, C::CH);
    click_sort_key(keys, C::Time);
    EXPECT_EQ(keys, (std::vector<LogSortKey>{{C::Time, true}, {C::CH, false}}));
    // Data cannot be sorted by: the click leaves no key, as the final list of CH alone shows.
    click_sort_key(keys, C::Data);
    click_sort_key(keys, C::Time);
    EXPECT_EQ(keys, (std::vector<LogSortKey>{{C::CH, false}}));
}

TEST(LogMonitorSorting, FrameRowsTieByPositionAndSummaryRowsWithoutPeriodGoLast) {
    std::vector<CanFrame> frames{frame_at(0x5, 10), frame_at(0x1, 10), frame_at(0x3, 5)};
    IndexedFrameSource source(frames);
    for (const bool descending : {false, true}) {
        // Sorted in place, so each direction starts from a fresh order. Frames 0 and 1 share the
        // time 10 and keep 0 before 1 in both directions.
        std::vector<std::size_t> order{0, 1, 2};
        sort_frame_positions(order, source, {{LogColumn::Time, descending}});
        EXPECT_EQ(order, descending ? (std::vector<std::size_t>{0, 1, 2}) : (std::vector<std::size_t>{2, 0, 1}));
    }
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    // Identifier 0x1 has one frame and thus no period; 0x2 has 40 us and 0x3 has 20 us.
    for (const auto& frame : {frame_at(0x1, 0), frame_at(0x2, 0), frame_at(0x2, 40), frame_at(0x3, 0), frame_at(0x3, 20)})
        accumulate_message_summary(frame, rows, index);
    sort_log_rows(rows, index, {{LogColumn::Time, false}}, DeltaTMode::Min);
    EXPECT_EQ(rows[0].key.id, 0x3u);
    EXPECT_EQ(rows[2].key.id, 0x1u);
    // Sorting moves the rows, so the index must be brought along; otherwise later frames would be
    // added to the wrong row.
    EXPECT_EQ(index.find(rows[2].key, rows), 2u);
    // A missing period ranks as longer than the others, so in descending order its row comes
    // first.
    sort_log_rows(rows, index, {{LogColumn::Time, true}}, DeltaTMode::Min);
    EXPECT_EQ(rows[0].key.id, 0x1u);
}

TEST(LogMonitorSummary, PeriodsAndMoments) {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    // True means that a new row was started, false that the frame joined an existing one. One
    // frame alone has no period yet.
    EXPECT_TRUE(accumulate_message_summary(frame_at(0x10, 0, {1}), rows, index));
    EXPECT_FALSE(rows[0].min_period_us.has_value());
    EXPECT_FALSE(accumulate_message_summary(frame_at(0x10, 10), rows, index));
    // A second frame at the same time is a period of 0: the sum stays 10 while the minimum drops
    // to 0, reached at 10 us.
    accumulate_message_summary(frame_at(0x10, 10), rows, index);
    EXPECT_EQ(rows[0].count, 3u);
    EXPECT_EQ(rows[0].period_sum_us, 10u);
    EXPECT_EQ(rows[0].min_period_us, 0u);
    EXPECT_EQ(rows[0].min_period_at_us, 10u);
    EXPECT_EQ(rows[0].max_period_us, 10u);
    // The payload follows the latest frame, and that one is empty, so the first frame's byte is
    // gone.
    EXPECT_TRUE(rows[0].last_data.empty());
    // Received and sent frames are separate rows; classic and FD share one.
    CanFrame tx = frame_at(0x10, 20);
    tx.is_rx = false;
    EXPECT_TRUE(accumulate_message_summary(tx, rows, index));
    // Twelve bytes are more than a classic frame can carry, so this is an FD frame; it joins the
    // received row.
    CanFrame fd = frame_at(0x10, 30, std::vector<std::uint8_t>(12, 0));
    EXPECT_FALSE(accumulate_message_summary(fd, rows, index));
    // The sent row holds a single frame, so there is no average to show and nothing is divided by
    // zero periods.
    EXPECT_EQ(summary_cell(rows[1], LogColumn::Time, DeltaTMode::Avg, {}).text, "-");
}

TEST(LogMonitorSummary, KeptUpToDateFromNewFramesAndRebuiltOnOlderFrameWhenNotTimeOrdered) {
    std::vector<CanFrame> frames{frame_at(0x1, 100), frame_at(0x1, 200)};
    MessageSummaryState summary;
    // With the last argument true, frames are counted in the order they arrive, even when one is
    // older than its predecessor.
    update_message_summary(summary, IndexedFrameSource(frames), nullptr, 0, true);
    frames.push_back(frame_at(0x1, 150));
    update_message_summary(summary, IndexedFrameSource(frames), nullptr, 0, true);
    EXPECT_EQ(summary.rows[0].count, 3u);
    EXPECT_EQ(summary.rows[0].last_timestamp_us, 150u);  // added in place, period 0

    // A separate state for the other mode, beginning again with the times 100 and 200. The older
    // 150 then forces a rebuild over 100, 150, 200, whose periods are both 50.
    MessageSummaryState sorted;
    frames.pop_back();
    update_message_summary(sorted, IndexedFrameSource(frames), nullptr, 0, false);
    frames.push_back(frame_at(0x1, 150));
    update_message_summary(sorted, IndexedFrameSource(frames), nullptr, 0, false);
    EXPECT_EQ(sorted.rows[0].last_timestamp_us, 200u);  // rebuilt in time order
    EXPECT_EQ(sorted.rows[0].min_period_us, 50u);

    // Trims keep what was counted; only the new frames are added.
    frames.erase(frames.begin());
    frames.push_back(frame_at(0x1, 300));
    // One frame has left the front and three are present, so four have been seen in total. Three
    // were counted before, which leaves only the one at 300 to add; the trimmed frame stays in the
    // count.
    update_message_summary(summary, IndexedFrameSource(frames, 1), nullptr, 0, true);
    EXPECT_EQ(summary.rows[0].count, 4u);
}

TEST(LogMonitorRowText, CellsOfFramesAndErrors) {
    struct Case {
        CanFrame frame;
        LogColumn column;
        std::string text;
        CellColor color;
    };
    // The error frames build on one another by copying: first one without a known direction, then
    // one known to be sent, then the same with a nearby identifier.
    CanFrame bus_off = frame_at(0, 0);
    bus_off.is_error = true;
    bus_off.error_kind = 14;
    CanFrame tx_err = bus_off;
    tx_err.error_kind = 1;
    tx_err.direction_known = true;
    tx_err.is_rx = false;
    CanFrame inferred = tx_err;
    inferred.nearby_id = 0x1A3;
    CanFrame tx = frame_at(0x10, 0);
    tx.is_rx = false;
    // Bus 3 has an alias and bus 2 falls back to its number. An error without a direction reads
    // State, and a nearby identifier replaces the dash, marked by a tilde as inferred. Red is used
    // for an error's Dir and ID, not for its DLC.
    for (const Case& c : std::vector<Case>{
             {frame_at(0x7E0, 1'234'567), LogColumn::ID, "7E0", CellColor::Default},
             {frame_at(0x18FF50E5, 0), LogColumn::ID, "18FF50E5", CellColor::Default},
             {frame_at(0x7E0, 1'234'567), LogColumn::Time, "1.234567s", CellColor::Default},
             {frame_at(0x1, 0, {}, 2), LogColumn::CH, "Bus 2", CellColor::Default},
             {frame_at(0x1, 0, {}, 3), LogColumn::CH, "Engine", CellColor::Default},
             {tx, LogColumn::Dir, "Tx", CellColor::TxBlue},
             {bus_off, LogColumn::Dir, "State", CellColor::Red},
             {bus_off, LogColumn::ID, "-", CellColor::Red},
             {bus_off, LogColumn::DLC, "-", CellColor::Default},
             {tx_err, LogColumn::Dir, "TxErr", CellColor::Red},
             {inferred, LogColumn::ID, "~1A3", CellColor::Red},
         }) {
        const LogCell cell = frame_cell(c.frame, c.column, {{3, "Engine"}});
        EXPECT_EQ(cell.text, c.text);
        EXPECT_EQ(cell.color, c.color) << c.text;
    }
    // Two digits per byte, so 0x01 keeps its leading zero.
    EXPECT_EQ(format_payload_hex(std::vector<std::uint8_t>{0x01, 0xAB}), "01 AB");
    EXPECT_EQ(format_payload_hex({}), "");
}

// Only the Time of a frame whose bus and identifier, in its format, are an
// XCP session's turns green; its other cells, the copied text and error
// frames stay as they are.
TEST(LogMonitorRowText, TheTimeOfAnXcpSessionsFrameIsGreen) {
    // The format follows from the number: 0x7E0 fits the 11 bits of a standard identifier,
    // 0x18FF00F1 does not and counts as extended.
    const XcpFrameIds xcp{{1, FrameIdentifier::of_number(0x7E0)}, {1, FrameIdentifier::of_number(0x18FF00F1)}};
    CanFrame command = frame_at(0x7E0, 2'000'000, {0xFF, 0x00});
    command.is_rx = false;
    CanFrame extended = frame_at(0x18FF00F1, 0);
    extended.is_extended = true;
    // Has the session's bus and number, so only its being an error frame keeps it from turning
    // green.
    CanFrame error = frame_at(0x7E0, 0);
    error.is_error = true;
    struct Case {
        CanFrame frame;
        LogColumn column;
        CellColor color;
    };
    for (const Case& c : std::vector<Case>{
             {command, LogColumn::Time, CellColor::XcpGreen},
             {extended, LogColumn::Time, CellColor::XcpGreen},
             {command, LogColumn::Dir, CellColor::TxBlue},
             {command, LogColumn::ID, CellColor::Default},
             {command, LogColumn::Data, CellColor::Default},
             {frame_at(0x7E0, 0, {}, 2), LogColumn::Time, CellColor::Default},
             {frame_at(0x7E8, 0), LogColumn::Time, CellColor::Default},
             {error, LogColumn::Time, CellColor::Default},
         }) {
        const LogCell cell = frame_cell(c.frame, c.column, {}, xcp);
        EXPECT_EQ(cell.color, c.color) << cell.text << " on bus " << c.frame.bus;
    }
    EXPECT_EQ(frame_cell(command, LogColumn::Time, {}, xcp).text, "2.000000s");
    EXPECT_EQ(frame_cell(command, LogColumn::Time, {}).color, CellColor::Default) << "no session, no green";

    // A loaded log holding the session's number 0x7E0 in both formats: only the standard frame is the session's.
    AscLineReader asc;
    // Collected in line order, so the one comparison at the end also shows which line went wrong.
    std::vector<CellColor> colors;
    // In ASC a trailing x marks an extended identifier: 7E0x has the session's number but is
    // another identifier.
    for (const char* line : {"1.000000 1 7E0 Tx d 2 FF 00", "1.000100 1 7E0x Rx d 2 FF 00", "1.000200 1 18FF00F1x Rx d 1 FF"}) {
        const auto record = asc.read(line);
        ASSERT_TRUE(record.has_value()) << line;
        colors.push_back(frame_cell(log_record_to_frame(*record), LogColumn::Time, {}, xcp).color);
    }
    EXPECT_EQ(colors, (std::vector<CellColor>{CellColor::XcpGreen, CellColor::Default, CellColor::XcpGreen}));
}

TEST(LogMonitorRowWindow, PageTailAndFirstRow) {
    struct Case {
        std::size_t rows;
        float height;
        double fraction;
        std::size_t page, tail, first;
        bool scrolling;
    };
    // Header 24, rows 22: 464 points give a page of 20.
    for (const Case& c : std::vector<Case>{
             {5, 464, 1.0, 20, 0, 0, false},
             {21, 464, 1.0, 20, 2, 3, true},
             {1000, 464, 0.0, 20, 2, 0, true},
             {1000, 464, 1.0, 20, 2, 982, true},
             {1000, 464, 0.5, 20, 2, 491, true},
             {10, std::numeric_limits<float>::quiet_NaN(), 1.0, 1, 0, 9, true},
         }) {
        const RowWindow w = compute_row_window(c.rows, c.height, 24, 22, c.fraction);
        EXPECT_EQ(w.page, c.page);
        EXPECT_EQ(w.tail, c.tail);
        EXPECT_EQ(w.first, c.first);
        EXPECT_EQ(w.scrolling, c.scrolling);
    }
    const RowWindow w = compute_row_window(1000, 464, 24, 22, 1.0);
    // One wheel step moves the set number of rows out of the 982 possible. The setting is held
    // within 1 to 200, so 0 moves one row and 500 moves 200.
    EXPECT_NEAR(wheel_scroll_fraction(1.0, w, 1, 0, 15, 22), 1.0 - 15.0 / 982.0, 1e-12);
    EXPECT_NEAR(wheel_scroll_fraction(1.0, w, 1, 0, 0, 22), 1.0 - 1.0 / 982.0, 1e-12);
    EXPECT_NEAR(wheel_scroll_fraction(1.0, w, 1, 0, 500, 22), 1.0 - 200.0 / 982.0, 1e-12);
    // Five rows fit on the page: nothing scrolls, and the fraction comes back unchanged.
    EXPECT_EQ(wheel_scroll_fraction(0.5, compute_row_window(5, 464, 24, 22, 0.5), 1, 0, 15, 22), 0.5);
}

TEST(LogMonitorRowWindow, ArrowKeysMoveByOneSecondAndJumpsPickTheNearest) {
    std::vector<CanFrame> frames{frame_at(1, 0), frame_at(1, 500'000), frame_at(1, 1'200'000), frame_at(1, 3'000'000)};
    IndexedFrameSource source(frames);
    // Without a position list, row and frame position are the same number.
    const FrameRows rows{&source, nullptr};
    const RowWindow window = compute_row_window(4, 464, 24, 22, 1.0);
    LogMonitorTabState tab;
    LogMonitorLink link;
    tab.selected_frame = 0;
    // Each press aims one second further on: from 0 s to the frame at 1.2 s, then to 3 s, where
    // the last row holds the selection.
    for (const std::size_t expected : {2u, 3u, 3u}) {
        apply_arrow_key(tab, link, rows, window, ArrowKey::Down);
        EXPECT_EQ(tab.selected_frame, expected);
    }
    EXPECT_EQ(link.selected_time, 3.0);
    tab.selected_frame = 1;
    // One second before 0.5 s lies ahead of the log, so the first frame is taken.
    apply_arrow_key(tab, link, rows, window, ArrowKey::Up);
    EXPECT_EQ(tab.selected_frame, 0u);

    struct Jump {
        double seconds;
        std::size_t frame;
    };
    // At equal distance the earlier frame wins: 0.25 s lies midway between 0 and 0.5 s, and 0.85 s
    // midway between 0.5 and 1.2 s. Times outside the log go to its nearer end.
    for (const Jump& j : std::vector<Jump>{{0.25, 0}, {0.26, 1}, {-5, 0}, {100, 3}, {0.85, 1}}) {
        tab.pending_time_jump = j.seconds;
        serve_time_jump(tab, link, rows, window);
        EXPECT_EQ(tab.selected_frame, j.frame) << j.seconds;
        // A served jump is cleared, or it would pull the selection back the next time.
        EXPECT_FALSE(tab.pending_time_jump.has_value());
    }
}

// A time jump in a scrolling table puts the chosen row in the middle of the
// page: ten rows above it on a page of twenty, in memory and in a stretch of
// a disk-backed log; near either end the page stops at the end.
TEST(LogMonitorRowWindow, ATimeJumpCentresItsRowOnThePage) {
    std::vector<CanFrame> frames;
    // Frames are 1 ms apart, so a row number equals its time in milliseconds.
    for (std::uint64_t i = 0; i < 1000; ++i) frames.push_back(frame_at(1, i * 1'000));
    IndexedFrameSource source(frames);
    const FrameRows rows{&source, nullptr};
    LogDiskWindow disk;
    // The stretch starts at frame 10,000 of 100,000, yet the expected rows, such as 500 and 490,
    // count from the start of the stretch.
    disk.offset = 10'000;
    disk.total = 100'000;
    struct Case {
        const LogDiskWindow* disk;
        double seconds;
        std::size_t selected, first;
    };
    // Row 500 less ten gives 490. Row 3 would need a negative first row and stops at 0; row 998
    // would need 988 and stops at 982.
    for (const Case& c : std::vector<Case>{{nullptr, 0.5, 500, 490},
                                           {nullptr, 0.0031, 3, 0},
                                           {nullptr, 0.9985, 998, 982},
                                           {&disk, 0.5, 500, 490},
                                           {&disk, 0.2, 200, 190}}) {
        const RowWindow window = compute_row_window(1000, 464, 24, 22, 1.0, c.disk);
        ASSERT_EQ(window.page, 20u);
        LogMonitorTabState tab;
        LogMonitorLink link;
        tab.pending_time_jump = c.seconds;
        EXPECT_FALSE(serve_time_jump(tab, link, rows, window, c.disk).has_value());
        EXPECT_EQ(tab.selected_frame, c.selected) << c.seconds;
        // The jump leaves only a scroll fraction in the tab; turning it back into a first row with
        // the same disk window shows that the rounding lands on the intended row.
        EXPECT_EQ(compute_row_window(1000, 464, 24, 22, tab.scroll_fraction, c.disk).first, c.first) << c.seconds;
    }
}

TEST(LogMonitorRowWindow, ClicksSelectDeselectAndShiftRanges) {
    std::vector<CanFrame> frames{frame_at(1, 1'000'000), frame_at(1, 1'000'000), frame_at(1, 2'000'000)};
    IndexedFrameSource source(frames);
    const FrameRows rows{&source, nullptr};
    LogMonitorTabState tab;
    LogMonitorLink link;
    // A plain click selects the row and marks its time; the same click again takes the selection
    // away.
    click_frame_row(tab, link, rows, 1, false);
    EXPECT_EQ(tab.selected_frame, 1u);
    EXPECT_EQ(link.jump_marker_time, 1.0);
    click_frame_row(tab, link, rows, 1, false);
    EXPECT_FALSE(tab.selected_frame.has_value());
    // Nothing is selected any more, so this shift click has no anchor and starts a range of one
    // row.
    click_frame_row(tab, link, rows, 0, true);
    EXPECT_EQ(tab.selected_row_range, (IndexRange{0, 0}));
    click_frame_row(tab, link, rows, 1, true);
    EXPECT_EQ(tab.selected_frame_range, (IndexRange{0, 1}));
    ASSERT_TRUE(link.selected_time_range.has_value());
    // Both frames are at 1 s, which would give an empty time range; it is widened to one
    // millisecond.
    EXPECT_NEAR(link.selected_time_range->second - link.selected_time_range->first, 0.001, 1e-12);
    EXPECT_TRUE(frame_row_highlighted(tab, rows, 1));
    EXPECT_FALSE(frame_row_highlighted(tab, rows, 2));
    // A plain click ends the range and selects the row, even though it lay inside that range.
    click_frame_row(tab, link, rows, 0, false);
    EXPECT_EQ(tab.selected_frame, 0u);
    EXPECT_FALSE(tab.selected_row_range.has_value());
}

}  // namespace
}  // namespace narvo
