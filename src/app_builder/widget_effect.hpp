#pragma once

// Carrying out the widget and table effects of a run on a widget list, and
// naming the effects that reach outside the app.

#include "app_builder/run.hpp"

#include <optional>
#include <string>
#include <vector>

namespace narvo {

// Changes at most the first widget with the effect's widget id, where its kind
// takes the change; other effects are ignored. A value that is not finite
// leaves a Gauge, Metric or Progress as it is.
void apply_gui_widget_effect(std::vector<GuiWidget>& widgets, const GuiRuntimeEffect& effect);

// "Start measurement", "Stop measurement", "Transmit CAN frame on Bus 1, ID 0x123",
// "Run script 'name'"; none for an effect that stays inside the app.
std::optional<std::string> describe_external_effect(const GuiRuntimeEffect& effect);

// The rows a ResultTable keeps: max_rows, but at least 1 and at most 100.
std::size_t gui_table_row_limit(const GuiResultTable& table);

}  // namespace narvo
