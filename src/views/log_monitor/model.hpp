#pragma once

// One draw's headless step of a Log Monitor tab: filtering, sorting and the
// summary brought up to date, giving the rows the table shows.

#include <cstdint>
#include <string>
#include <vector>

#include "views/log_monitor/frame_source.hpp"
#include "views/log_monitor/row_window.hpp"
#include "views/log_monitor/summary.hpp"
#include "views/log_monitor/tab_state.hpp"

namespace narvo {

struct LogMonitorRows {
    std::vector<LogColumn> visible_columns;
    bool filtering = false;
    FrameRows frames;         // frame mode
    std::size_t count = 0;    // rows in use (summary rows in summary mode)
};

// Completes the columns, filters the new frames, keeps the sorted order and
// (in summary mode) the shared summary up to date. `instance` names the tab
// as the summary's scope while it filters.
LogMonitorRows prepare_log_monitor_rows(LogMonitorTabState& tab, const LogFrameSource& source,
                                        MessageSummaryState& summary, std::uint64_t instance, bool measuring);

// The ΔT buttons: switch summary mode on with `mode`, off when it is the
// current mode, else change the mode; sort keys are emptied.
void click_delta_mode(LogMonitorTabState& tab, DeltaTMode mode);

// A click on a sortable header (frame mode: the sorted order and the shared
// summary start again).
void click_sort_header(LogMonitorTabState& tab, MessageSummaryState& summary, LogColumn column);

}  // namespace narvo
