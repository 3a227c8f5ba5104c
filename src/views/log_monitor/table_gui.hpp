#pragma once

// The Log Monitor's table (drawing code): the rows of the row window with
// their own scrolling and scrollbar, the header and its sort clicks, the
// columns fitted to the room, and the signal-detail popup of the rows.

#include "views/log_monitor/model.hpp"
#include "views/log_monitor/view.hpp"

namespace narvo {

// What one draw of the table works from.
struct LogTableContext {
    LogMonitorTabState& tab;
    LogMonitorLink& link;
    const LogMonitorInputs& inputs;
    const LogFrameSource& source;
    const LogMonitorRows& rows;
};

// Draws the table in the rest of the current window area.
void show_log_table(const LogTableContext& c);

}  // namespace narvo
