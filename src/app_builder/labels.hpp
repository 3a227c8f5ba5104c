#pragma once

// The texts the editor shows for widgets and blocks: short kind labels,
// display names, node captions, link ends and the inspector's pick lists.

#include "app_builder/document.hpp"
#include "can/bus_number.hpp"
#include "dbc/database.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// "Button", "Status", "Table", "Tbox in", "Tbox out", ...
std::string_view gui_widget_kind_label(const GuiWidgetKind& kind);
// "Startup", "Click", "Frame", "TX", ...
std::string_view gui_block_kind_label(const GuiBlockKind& kind);

// Every underscore shown as a space.
std::string gui_display_name(std::string_view name);
// Every space stored as an underscore.
std::string gui_stored_name(std::string_view text);

// The name of the first block with `id` as stored, or "#{id}".
std::string gui_block_label(const std::vector<GuiBlock>& blocks, std::uint64_t id);
// "Frame (Frame Received 1)": a node's title.
std::string gui_block_title(const GuiBlock& block);
// What a node shows under its title: "Any bus · Frame 0x100", "Every 500 ms", ...
std::string gui_block_caption(const GuiBlockKind& kind);
// "Gauge (Engine Speed)": a tile's badge and a widget pick-list entry.
std::string gui_widget_badge(const GuiWidget& widget);

// "Idle", "Running", "Pass", "Fail".
std::string_view gui_status_name(GuiStatusState state);
// The status choices in the order of `GuiStatusState`.
inline constexpr std::string_view kGuiStatusLabels[] = {"Idle (0)", "Running (1)", "Pass (2)", "Fail (-1)"};
// "Idle (0)", "Running (1)", "Pass (2)", "Fail (-1)".
std::string_view gui_status_option_label(GuiStatusState state);
// The number a status compares as: 0, 1, 2, -1.
double gui_status_code(GuiStatusState state);

struct GuiPickerOption {
    std::uint64_t id = 0;
    std::string label;
    friend bool operator==(const GuiPickerOption&, const GuiPickerOption&) = default;
};

// The lists the block editors pick from, made from the document every frame.
struct GuiInspectorChoices {
    std::vector<GuiPickerOption> widgets;
    std::vector<GuiPickerOption> value_widgets;  // kinds with a value or text
    std::vector<GuiPickerOption> variable_blocks;
    std::vector<std::uint64_t> status_light_ids;
    std::vector<GuiPickerOption> timer_blocks;
    std::vector<std::string> script_names;
    std::vector<std::string> system_variable_names;
    const DbcDatabaseMap* dbcs = nullptr;
    const BusAliasMap* aliases = nullptr;
};

bool gui_widget_has_value(const GuiWidgetKind& kind);
GuiInspectorChoices build_gui_inspector_choices(const GuiAppWorkspaceState& state, std::vector<std::string> script_names,
                                                std::vector<std::string> system_variable_names, const DbcDatabaseMap& dbcs,
                                                const BusAliasMap& aliases);

}  // namespace narvo
