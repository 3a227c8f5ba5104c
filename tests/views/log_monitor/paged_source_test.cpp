// The Log Monitor's own frame source: the window's frame list, or a stretch
// of a recorded session in its place. A filtering tab must see a new list
// whenever the frames on show change, even when the count stays the same,
// and keep its rows while the window's list is frozen for it.

#include "views/log_monitor/paged_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "views/log_monitor/model.hpp"

namespace narvo {
namespace {

// `count` frames from `first_us` on, every third one of message 0x100, the others of `other_id`.
FrameList frames_of(std::uint32_t other_id, std::uint64_t first_us, std::size_t count) {
    FrameList list;
    for (std::size_t i = 0; i < count; ++i) {
        CanFrame frame = new_can_frame(i % 3 == 0 ? 0x100 : other_id, std::vector<std::uint8_t>{1}, 1);
        frame.timestamp_us = first_us + i;
        list.push_back(frame);
    }
    return list;
}

// The frames a tab filtering for message 0x100 lists, by timestamp.
std::vector<std::uint64_t> listed_times(LogMonitorTabState& tab, const PagedSessionSource& source) {
    MessageSummaryState summary;
    const LogMonitorRows rows = prepare_log_monitor_rows(tab, source, summary, 1, false);
    std::vector<std::uint64_t> times;
    for (std::size_t row = 0; row < rows.frames.size(); ++row) times.push_back(rows.frames.frame(row).timestamp_us);
    return times;
}

TEST(PagedSessionSource, AFilteringTabFollowsEveryChangeOfTheFramesOnShow) {
    LogMonitorTabState tab;
    tab.applied_filter.id_query = "100";
    FrameList window = frames_of(0x200, 0, 6);
    PagedSessionSource source;
    source.read_window_frames(window, 0, 1);
    EXPECT_EQ(listed_times(tab, source), (std::vector<std::uint64_t>{0, 3}));

    // Frozen while the window's list goes on growing and trimming: the tab keeps its rows.
    source.freeze_window_frames();
    const std::uint64_t frozen = source.generation;
    window.append(frames_of(0x200, 6, 6));
    window.drop_front(4);
    source.read_window_frames(window, 4, 1);
    EXPECT_EQ(source.generation, frozen);
    EXPECT_EQ(source.trimmed_total, 0u);
    EXPECT_EQ(listed_times(tab, source), (std::vector<std::uint64_t>{0, 3}));

    // A stretch read from disk with as many frames: a new list, filtered afresh.
    source.show_stretch(frames_of(0x300, 1'000, 6));
    EXPECT_TRUE(source.shows_stretch());
    EXPECT_EQ(listed_times(tab, source), (std::vector<std::uint64_t>{1'000, 1'003}));
    const std::uint64_t stretch = source.generation;
    EXPECT_NE(stretch, frozen);

    // The window's list replaced meanwhile changes nothing on show.
    window = frames_of(0x200, 2'000, 6);
    source.read_window_frames(window, 0, 2);
    EXPECT_EQ(source.generation, stretch);
    EXPECT_EQ(source.at(0).timestamp_us, 1'000u);

    // A snapshot for a worker keeps the stretch after the window's list is back on show.
    const auto snapshot = source.snapshot();
    source.drop_stretch();
    EXPECT_FALSE(source.shows_stretch());
    EXPECT_NE(source.generation, stretch);
    EXPECT_NE(source.generation, frozen);
    EXPECT_EQ(listed_times(tab, source), (std::vector<std::uint64_t>{2'000, 2'003}));
    ASSERT_EQ(snapshot->size(), 6u);
    EXPECT_EQ(snapshot->at(0).timestamp_us, 1'000u);
    EXPECT_EQ(snapshot->generation, stretch);

    // The window's list then grows with its trim counted: the tab follows the trim.
    window.append(frames_of(0x200, 2'006, 3));
    window.drop_front(3);
    const std::uint64_t back = source.generation;
    source.read_window_frames(window, 3, 2);
    EXPECT_EQ(source.generation, back);
    EXPECT_EQ(source.trimmed_total, 3u);
    EXPECT_EQ(listed_times(tab, source), (std::vector<std::uint64_t>{2'003, 2'006}));
}

// A loader's summary over the whole log stays while the tabs page through
// the session (no stretch recomputes it); a filter replaces it with the
// passing frames on show.
TEST(PagedSessionSource, AWholeLogsSummaryStaysWhilePaging) {
    std::vector<MessageSummary> whole;
    MessageSummaryIndex whole_index;
    const FrameList log = frames_of(0x200, 0, 30);
    for (std::size_t i = 0; i < log.size(); ++i) accumulate_message_summary(log[i], whole, whole_index);
    MessageSummaryState summary;
    summary.rows = whole;
    summary.index = whole_index;
    summary.whole_log = true;

    LogMonitorTabState tab;
    tab.summary_mode = true;
    PagedSessionSource source;
    for (const std::uint32_t other : {0x300u, 0x400u}) {
        source.show_stretch(frames_of(other, other * 10, 6));
        EXPECT_EQ(prepare_log_monitor_rows(tab, source, summary, 1, false).count, 2u);
        EXPECT_EQ(summary.rows, whole);
    }
    tab.applied_filter.id_query = "100";
    EXPECT_EQ(prepare_log_monitor_rows(tab, source, summary, 1, false).count, 1u);
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].count, 2u);
    EXPECT_FALSE(summary.whole_log);
}

}  // namespace
}  // namespace narvo
