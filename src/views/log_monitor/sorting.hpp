#pragma once

// Column order completion, sort keys driven by header clicks, and the two
// row orderings: frame positions and summary rows.

#include <cstddef>
#include <string>
#include <vector>

#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

// Inserts a missing Dir after CH (or at the end), then appends each missing
// column of Time, CH, ID, DLC, Data; present columns keep their places.
void complete_log_column_order(std::vector<LogColumn>& order);
bool log_column_sortable(LogColumn column);
// "Time" ("ΔT Avg"/"ΔT Min"/"ΔT Max" in summary mode), "Bus", "Dir", "Id(h)", "Size", "Data".
std::string log_column_label(LogColumn column, bool summary_mode, DeltaTMode mode);

// A click on a sortable header: absent → ascending at the front, ascending →
// descending at the front, descending → removed. Other columns change nothing.
void click_sort_key(std::vector<LogSortKey>& keys, LogColumn column);

bool compare_frame_rows(std::size_t a, std::size_t b, const LogFrameSource& source, const std::vector<LogSortKey>& keys);
// Orders frame positions by the keys (ties by position).
void sort_frame_positions(std::vector<std::size_t>& order, const LogFrameSource& source,
                          const std::vector<LogSortKey>& keys);

bool compare_summary_rows(const MessageSummary& a, const MessageSummary& b, const std::vector<LogSortKey>& keys,
                          DeltaTMode mode);
// Stable sort of the rows, then the index rebuilt.
void sort_log_rows(std::vector<MessageSummary>& rows, MessageSummaryIndex& index, const std::vector<LogSortKey>& keys,
                   DeltaTMode mode);

// Whether summary frames are taken in list order: no keys, or Time ascending first.
bool summary_time_ordered(const std::vector<LogSortKey>& keys);

}  // namespace narvo
