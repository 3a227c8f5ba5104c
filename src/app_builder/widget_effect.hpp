#pragma once

// Carrying out the widget, table and timer effects of a run inside the app,
// and naming the effects that reach outside it.

#include "app_builder/run.hpp"

#include <optional>
#include <string>
#include <vector>

namespace narvo {

// Changes at most the first widget with the effect's widget id, where its kind
// takes the change; other effects are ignored. A value that is not finite
// leaves a Gauge, Metric or Progress as it is.
void apply_gui_widget_effect(std::vector<GuiWidget>& widgets, const GuiRuntimeEffect& effect);

// Starts or stops the timer block the effect names, else every timer block;
// each one's next due time is dropped.
void apply_gui_timer_effect(GuiAppWorkspaceState& document, const gui_effect::Timer& timer);
// "Timer 3 started.", "All timers stopped.".
std::string gui_timer_effect_line(const gui_effect::Timer& timer);

// "Start measurement", "Stop measurement", "Transmit CAN frame on Bus 1, ID 0x123",
// "Run script 'name'"; none for an effect that stays inside the app.
std::optional<std::string> describe_external_effect(const GuiRuntimeEffect& effect);

// The rows a ResultTable keeps: max_rows, but at least 1 and at most 100.
std::size_t gui_table_row_limit(const GuiResultTable& table);

}  // namespace narvo
