/*
 * Turns the document's variants and enums into short editor texts and collects the inspector's
 * pick lists from them. Kinds and enum values go either through arrays indexed by position or
 * through std::visit with a lambda for each alternative, so both must follow the declarations of
 * those types. Titles and badges join a kind label with the display name, and
 * build_gui_inspector_choices reuses the badges for its widget lists. The functions keep no state
 * and leave the document as it is.
 */
#include "app_builder/labels.hpp"
#include "base/quoted_name.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace narvo {

namespace {

// Merges several lambdas into one callable for std::visit. The visits below have no catch-all
// lambda, so a new alternative needs its own text before the code compiles.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// Whatever is not Start reads as "Stop".
std::string_view operation_name(GuiRunOperation operation) { return operation == GuiRunOperation::Start ? "Start" : "Stop"; }

// The text for the action inside an Action block, used by gui_block_caption. The older
// GuiStartMeasurement and GuiStopMeasurement alternatives give the same words as a
// GuiMeasurementAction with Start or Stop, so rewriting them does not change what the node shows.
std::string action_caption(const GuiActionConfig& action) {
    return std::visit(
        Overload{
            [](const GuiWriteLogAction&) { return std::string("Log"); },
            [](const GuiMeasurementAction& a) { return fmt::format("Measurement: {}", operation_name(a.operation)); },
            [](const GuiTimerAction& a) {
                // An action without a timer id addresses every timer: id 12 with Start gives
                // "Timer 12: Start", no id gives "All timers: Start".
                const std::string timer = a.timer_id ? fmt::format("Timer {}", *a.timer_id) : std::string("All timers");
                return fmt::format("{}: {}", timer, operation_name(a.operation));
            },
            [](const GuiStartMeasurement&) { return std::string("Measurement: Start"); },
            [](const GuiStopMeasurement&) { return std::string("Measurement: Stop"); },
            [](const GuiSendFrameAction& a) { return fmt::format("TX frame 0x{:X}", a.id); },
            [](const GuiRunScriptAction& a) {
                return a.script_name.empty() ? std::string("Run script") : fmt::format("Run script: {}", quoted_name(a.script_name));
            },
            [](const GuiTableAction& a) {
                // Indexed by the operation's number without a range check, so the order must match
                // the enum and a new operation needs an entry here.
                constexpr std::string_view kOperations[] = {"AppendRow", "SetRow", "ClearRows"};
                return fmt::format("Table #{}: {}", a.widget_id, kOperations[static_cast<std::size_t>(a.operation)]);
            },
        },
        action);
}

}  // namespace

std::string_view gui_widget_kind_label(const GuiWidgetKind& kind) {
    // A textbox is answered here because its label depends on its mode; the table below knows just
    // the kind.
    if (const auto* textbox = std::get_if<GuiTextbox>(&kind))
        return textbox->mode == GuiTextboxMode::Input ? "Tbox in" : "Tbox out";
    // Picked by the alternative's position in GuiWidgetKind. The "Tbox" entry is not reached for a
    // textbox, but it holds that place so that the label after it stays aligned.
    constexpr std::string_view kLabels[] = {"Button", "Label",  "Toggle", "Gauge", "Status", "Metric",
                                            "Progress", "Table", "Shape",  "Tbox",  "Line"};
    return kLabels[kind.index()];
}

std::string_view gui_block_kind_label(const GuiBlockKind& kind) {
    // Sixteen labels in the order of the alternatives of GuiBlockKind. Inserting or moving an
    // alternative without doing the same here would shift the labels after it.
    constexpr std::string_view kLabels[] = {"Startup", "Click", "Frame", "Timer", "Variable", "Condition",
                                            "Set",     "Action", "Log",  "Start", "Stop",     "TX",
                                            "Text",    "Status", "Progress", "End"};
    return kLabels[kind.index()];
}

// Not an exact inverse of gui_stored_name: a name typed as "a_b" is stored unchanged and shown as
// "a b".
std::string gui_display_name(std::string_view name) {
    std::string shown(name);
    std::ranges::replace(shown, '_', ' ');
    return shown;
}

std::string gui_stored_name(std::string_view text) {
    std::string stored(text);
    std::ranges::replace(stored, ' ', '_');
    return stored;
}

// Searches the list from the front. The "#{id}" form covers an id whose block is gone, for example
// "#7", so a link end still has a text.
std::string gui_block_label(const std::vector<GuiBlock>& blocks, std::uint64_t id) {
    const auto found = std::ranges::find(blocks, id, &GuiBlock::id);
    return found != blocks.end() ? quoted_name(found->name) : fmt::format("#{}", id);
}

std::string gui_block_title(const GuiBlock& block) {
    return fmt::format("{} ({})", gui_block_kind_label(block.kind), quoted_name(gui_display_name(block.name)));
}

std::string gui_block_caption(const GuiBlockKind& kind) {
    return std::visit(
        Overload{
            [](const GuiOnAppStart&) { return std::string("When app starts"); },
            [](const GuiOnWidgetClick&) { return std::string("When clicked"); },
            [](const GuiOnFrameReceived& b) {
                return b.bus ? fmt::format("Bus {} · Frame 0x{:X}", *b.bus, b.id) : fmt::format("Any bus · Frame 0x{:X}", b.id);
            },
            [](const GuiTimerBlock& b) { return fmt::format("Every {} ms", b.period_ms); },
            [](const GuiVariableBlock& b) { return fmt::format("Variable: {}", quoted_name(b.output)); },
            [](const GuiConditionBlock& b) { return quoted_name(b.label); },
            [](const GuiSetBlock& b) {
                // Same order as GuiSetTarget, whose number is the index.
                constexpr std::string_view kTargets[] = {"Widget text", "Widget value", "Widget status", "Widget progress"};
                return fmt::format("Set {}", kTargets[static_cast<std::size_t>(b.config.target)]);
            },
            [](const GuiActionBlock& b) { return action_caption(b.action); },
            [](const GuiLogBlock& b) { return quoted_name(b.message); },
            [](const GuiStartMeasurement&) { return std::string("Start measurement"); },
            [](const GuiStopMeasurement&) { return std::string("Stop measurement"); },
            [](const GuiSendFrameBlock& b) { return fmt::format("Send frame 0x{:X}", b.id); },
            [](const GuiSetWidgetText& b) { return fmt::format("Set text: \"{}\"", quoted_name(b.text)); },
            [](const GuiSetWidgetStatus& b) { return fmt::format("Set status: {}", gui_status_name(b.state)); },
            [](const GuiSetWidgetProgress& b) {
                // Halves go to the even neighbour (the default rounding mode).
                return fmt::format("Set progress: {:.0f}%", std::nearbyint(static_cast<double>(b.value) * 100.0));
            },
            [](const GuiEndBlock&) { return std::string("End flow"); },
        },
        kind);
}

std::string gui_widget_badge(const GuiWidget& widget) {
    return fmt::format("{} ({})", gui_widget_kind_label(widget.kind), quoted_name(gui_display_name(widget.name)));
}

// Uses a switch rather than an index, so even a number outside the enum gives a text.
std::string_view gui_status_name(GuiStatusState state) {
    switch (state) {
        case GuiStatusState::Idle: return "Idle";
        case GuiStatusState::Running: return "Running";
        case GuiStatusState::Pass: return "Pass";
        case GuiStatusState::Fail: return "Fail";
    }
    // Reached just for a state that is none of the four enumerators.
    return "Idle";
}

// Unlike gui_status_name this indexes directly, so the state must be one of the four.
std::string_view gui_status_option_label(GuiStatusState state) {
    return kGuiStatusLabels[static_cast<std::size_t>(state)];
}

double gui_status_code(GuiStatusState state) {
    // Position is the enum's number and the entry is the code to compare with: Fail, the fourth
    // state at index 3, gives -1.
    constexpr double kCodes[] = {0.0, 1.0, 2.0, -1.0};
    return kCodes[static_cast<std::size_t>(state)];
}

// Tests by exclusion: a new widget kind counts as having a value until it is named here.
bool gui_widget_has_value(const GuiWidgetKind& kind) {
    return !std::holds_alternative<GuiResultTable>(kind) && !std::holds_alternative<GuiShape>(kind) &&
           !std::holds_alternative<GuiLine>(kind);
}

// The name lists are taken by value and moved into the result, while the databases and aliases are
// kept as pointers. Both maps must therefore outlive the returned choices.
GuiInspectorChoices build_gui_inspector_choices(const GuiAppWorkspaceState& state, std::vector<std::string> script_names,
                                                std::vector<std::string> system_variable_names, const DbcDatabaseMap& dbcs,
                                                const BusAliasMap& aliases) {
    GuiInspectorChoices choices;
    for (const GuiWidget& widget : state.widgets) {
        // The badge is built once per widget. It is copied into value_widgets where it applies,
        // and the move into widgets has to come last because it empties the option.
        GuiPickerOption option{widget.id, gui_widget_badge(widget)};
        if (gui_widget_has_value(widget.kind)) choices.value_widgets.push_back(option);
        if (std::holds_alternative<GuiStatusLight>(widget.kind)) choices.status_light_ids.push_back(widget.id);
        choices.widgets.push_back(std::move(option));
    }
    for (const GuiBlock& block : state.blocks) {
        // Variables are listed under their output name, as that is what a formula reader knows,
        // while timers go by the block's display name.
        if (const auto* variable = std::get_if<GuiVariableBlock>(&block.kind))
            choices.variable_blocks.push_back({block.id, variable->output});
        else if (std::holds_alternative<GuiTimerBlock>(block.kind))
            choices.timer_blocks.push_back({block.id, gui_display_name(block.name)});
    }
    choices.script_names = std::move(script_names);
    choices.system_variable_names = std::move(system_variable_names);
    choices.dbcs = &dbcs;
    choices.aliases = &aliases;
    return choices;
}

}  // namespace narvo
