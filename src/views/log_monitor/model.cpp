/*
 * Turns a tab's state and the current frames into the rows the table shows, once per draw.
 * prepare_log_monitor_rows settles the columns, moves the selection along with trimmed frames,
 * updates the filter result, and then takes one of two paths: summary rows, or frames in stored,
 * filtered or sorted order. The click functions only change the tab's and the summary's state; the
 * next prepare call picks that up. The tab's PassingFrames record is shared by these steps, so
 * their order matters.
 */
#include "views/log_monitor/model.hpp"

#include <numeric>
#include <optional>

#include "views/columns.hpp"
#include "views/log_monitor/passing_frames.hpp"
#include "views/log_monitor/sorting.hpp"
#include "views/log_monitor/view.hpp"

namespace narvo {
namespace {

// Least time between two sorts of a growing summary during a measurement.
constexpr auto kLiveSummarySortInterval = std::chrono::milliseconds(500);

// Moves an index down by the frames removed, or empties it when its own frame is gone: with 4
// removed, 10 becomes 6, 4 becomes 0 and 3 becomes none.
std::optional<std::size_t> shifted(std::optional<std::size_t> index, std::size_t removed) {
    if (!index || *index < removed) return std::nullopt;
    return *index - removed;
}

// Frames left the front of the list: the selection follows its frames, or
// goes when they are gone.
void shift_selection(LogMonitorTabState& tab, std::size_t removed) {
    tab.selected_frame = shifted(tab.selected_frame, removed);
    tab.selection_anchor = shifted(tab.selection_anchor, removed);
    if (tab.selected_frame_range) {
        const auto [low, high] = *tab.selected_frame_range;
        tab.selected_frame_range.reset();
        // A range that lost only its start is cut to begin at 0: with 4 removed, 2..9 becomes
        // 0..5, while 0..3 is gone altogether.
        if (high >= removed) tab.selected_frame_range = IndexRange{low < removed ? 0 : low - removed, high - removed};
    }
    tab.selected_row_range.reset();
}

}  // namespace

LogMonitorRows prepare_log_monitor_rows(LogMonitorTabState& tab, const LogFrameSource& source,
                                        MessageSummaryState& summary, std::uint64_t instance, bool measuring) {
    LogMonitorRows rows;
    complete_log_column_order(tab.column_order);
    rows.visible_columns = visible_columns(tab.column_order, tab.hidden_columns);
    // A table without columns cannot be shown, so hiding the last one brings all of them back, in
    // the tab's stored state as well.
    if (rows.visible_columns.empty()) {
        tab.hidden_columns.clear();
        rows.visible_columns = tab.column_order;
    }
    tab.scroll_lines = clamp_scroll_lines(tab.scroll_lines);
    rows.filtering = log_filtering_active(tab.applied_filter, tab.message_filters);
    // Must come before update_passing_frames, which overwrites seen_trimmed and with it the number
    // of frames removed since the last draw.
    if (source.generation == tab.passing.seen_generation && source.trimmed_total > tab.passing.seen_trimmed) {
        shift_selection(tab, static_cast<std::size_t>(source.trimmed_total - tab.passing.seen_trimmed));
    }
    const bool changed = update_passing_frames(tab.passing, source, tab.applied_filter, tab.message_filters);
    // The rows hold pointers to the source and to the tab's position lists, so they must not
    // outlive either or be used after those lists change.
    rows.frames.source = &source;

    if (tab.summary_mode) {
        // A filter that lets every frame through counts as no filter: with 100 frames, 60 passing
        // use the tab's own scope, 100 passing use scope 0 and the whole source.
        const bool partial = rows.filtering && tab.passing.positions.size() != source.size();
        const std::size_t before = summary.frame_count;
        const std::size_t rows_before = summary.rows.size();
        update_message_summary(summary, source, partial ? &tab.passing.positions : nullptr, partial ? instance : 0,
                               summary_time_ordered(tab.sort_keys));
        const bool grown = before != summary.frame_count || rows_before != summary.rows.size();
        const auto now = std::chrono::steady_clock::now();
        // Sorts again only when the summary grew. While measuring, growth 300 ms after the last
        // sort leaves the order alone, and growth after 500 ms or more sorts.
        if (!tab.sort_keys.empty() && grown && (!measuring || now - tab.last_summary_sort >= kLiveSummarySortInterval)) {
            sort_log_rows(summary.rows, summary.index, tab.sort_keys, tab.delta_mode);
            tab.last_summary_sort = now;
        }
        rows.count = summary.rows.size();
        return rows;
    }

    if (tab.sort_keys.empty()) {
        tab.sorted_order.clear();
        rows.frames.order = rows.filtering ? &tab.passing.positions : nullptr;
    } else {
        const std::size_t wanted = rows.filtering ? tab.passing.positions.size() : source.size();
        // The size check also catches an order that was cleared or never built, even when the
        // filter reports no change.
        if (changed || tab.sorted_order.size() != wanted) {
            if (rows.filtering) {
                tab.sorted_order = tab.passing.positions;
            } else {
                tab.sorted_order.resize(wanted);
                std::iota(tab.sorted_order.begin(), tab.sorted_order.end(), std::size_t{0});
            }
            sort_frame_positions(tab.sorted_order, source, tab.sort_keys);
        }
        rows.frames.order = &tab.sorted_order;
    }
    rows.count = rows.frames.size();
    return rows;
}

void click_delta_mode(LogMonitorTabState& tab, DeltaTMode mode) {
    if (!tab.summary_mode) {
        tab.summary_mode = true;
        tab.delta_mode = mode;
    } else if (tab.delta_mode == mode) {
        tab.summary_mode = false;
    } else {
        tab.delta_mode = mode;
    }
    // Without keys the next prepare call clears sorted_order in frame mode and leaves the summary
    // unsorted in summary mode.
    tab.sort_keys.clear();
}

void click_sort_header(LogMonitorTabState& tab, MessageSummaryState& summary, LogColumn column) {
    if (!log_column_sortable(column)) return;
    click_sort_key(tab.sort_keys, column);
    if (tab.summary_mode) {
        // Sorted at once, because prepare_log_monitor_rows sorts a summary only when it has grown.
        sort_log_rows(summary.rows, summary.index, tab.sort_keys, tab.delta_mode);
    } else {
        tab.sorted_order.clear();
        summary.reset();
        // Makes the next update report a change, so the frames are sorted by the new keys.
        tab.passing.refilter = true;
    }
    tab.last_summary_sort = std::chrono::steady_clock::now();
}

std::string log_monitor_empty_text(std::size_t frames, bool loading_log, bool measuring) {
    if (frames > 0) return {};
    if (loading_log) return "Loading log data...";
    return measuring ? "Waiting for log data..." : "No log data available.";
}

}  // namespace narvo
