#pragma once

// The state of one Log Monitor tab and the values one draw of it takes and
// gives back beside that state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "views/log_monitor/columns.hpp"
#include "views/log_monitor/filter.hpp"
#include "views/log_monitor/filter_editor.hpp"
#include "views/log_monitor/passing_frames.hpp"
#include "views/log_monitor/popup_marks.hpp"

namespace narvo {

enum class DeltaTMode : std::uint8_t { Avg = 0, Min = 1, Max = 2 };

struct LogSortKey {
    LogColumn column = LogColumn::Time;
    bool descending = false;
    friend bool operator==(const LogSortKey&, const LogSortKey&) = default;
};

using IndexRange = std::pair<std::size_t, std::size_t>;  // (low, high), both included

struct LogMonitorTabState {
    bool summary_mode = false;
    DeltaTMode delta_mode = DeltaTMode::Avg;
    std::chrono::steady_clock::time_point last_summary_sort = std::chrono::steady_clock::now();
    double scroll_fraction = 1.0;
    std::uint16_t scroll_lines = kDefaultScrollLines;
    std::vector<LogSortKey> sort_keys;
    std::vector<std::size_t> sorted_order;
    std::vector<LogColumn> column_order = default_log_columns();
    std::set<LogColumn> hidden_columns;
    LogColumnWidths column_widths = default_log_column_widths();
    LogFilter applied_filter;
    LogMessageFilterState message_filters;
    LogFilter draft_filter;
    PassingFrames passing;
    std::optional<std::size_t> selected_frame;
    std::optional<std::size_t> selection_anchor;
    std::optional<IndexRange> selected_frame_range;
    std::optional<IndexRange> selected_row_range;
    std::optional<double> pending_time_jump;
    // The disk window (generation, offset) the selection refers to.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> seen_disk_window;
    // Transient editing state, never stored: the preset name field and the
    // filter editor's bus choices among all frames and among the error frames.
    std::string preset_name;
    BusChoices bus_choices;
    BusChoices error_bus_choices;
    // The import list asked for a file dialog: it opens again once the dialog is gone.
    bool reopen_import_dialog = false;
    // The column the user last resized and the room the table had then: while
    // the room stays, that column keeps its width and the others make room.
    std::optional<std::pair<LogColumn, float>> resized_column;
    // Which frame's signal-detail popup is open, and the rest that may open one.
    SignalDetailMarks signal_detail;
};

// The time link values of one draw (shared with the workspace's graphs).
struct LogMonitorLink {
    bool focused = false;
    std::optional<double> jump_marker_time;                      // in and out
    std::optional<double> selected_time;                         // out
    std::optional<std::pair<double, double>> selected_time_range;  // out
};

}  // namespace narvo
