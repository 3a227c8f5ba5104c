#pragma once

// One run of an App Builder app's logic: a trigger picks the enabled blocks
// it matches, and from each of them the run walks the block links depth
// first, executing every block it reaches. A run changes nothing outside its
// outcome: the effects it asks the window for, its messages, the blocks it
// executed and the Variable values it leaves.

#include "app_builder/document.hpp"
#include "app_builder/values.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace narvo {

struct GuiAppStartTrigger {};
struct GuiWidgetClickTrigger {
    std::uint64_t widget_id = 0;
};
struct GuiTimerTrigger {
    std::uint64_t block_id = 0;
};
struct GuiFrameTrigger {
    BusNumber bus = 1;
    std::uint32_t id = 0;
};
using GuiTrigger = std::variant<GuiAppStartTrigger, GuiWidgetClickTrigger, GuiTimerTrigger, GuiFrameTrigger>;

// "app start", "widget #1 click", "timer block #7", "Bus 1 frame 0x100".
std::string describe_gui_trigger(const GuiTrigger& trigger);

namespace gui_effect {
struct Log {
    std::string message;
    friend bool operator==(const Log&, const Log&) = default;
};
struct StartMeasurement {
    friend bool operator==(const StartMeasurement&, const StartMeasurement&) = default;
};
struct StopMeasurement {
    friend bool operator==(const StopMeasurement&, const StopMeasurement&) = default;
};
struct SendFrame {
    std::vector<std::uint8_t> data;
    std::int32_t bus = 0;  // as stored: a bus below 1 is refused when sent
    std::uint32_t id = 0;
    std::uint64_t block_id = 0;
    friend bool operator==(const SendFrame&, const SendFrame&) = default;
};
struct SetWidgetText {
    std::string text;
    std::uint64_t widget_id = 0;
    friend bool operator==(const SetWidgetText&, const SetWidgetText&) = default;
};
struct SetWidgetStatus {
    std::uint64_t widget_id = 0;
    GuiStatusState state = GuiStatusState::Idle;
    friend bool operator==(const SetWidgetStatus&, const SetWidgetStatus&) = default;
};
struct SetWidgetProgress {
    std::uint64_t widget_id = 0;
    float progress = 0.0F;
    friend bool operator==(const SetWidgetProgress&, const SetWidgetProgress&) = default;
};
struct SetWidgetValue {
    std::uint64_t widget_id = 0;
    double value = 0.0;
    friend bool operator==(const SetWidgetValue&, const SetWidgetValue&) = default;
};
struct RunScript {
    std::string script_name;
    friend bool operator==(const RunScript&, const RunScript&) = default;
};
struct Timer {
    std::optional<std::uint64_t> block_id;  // none: every Timer block
    bool start = true;
    friend bool operator==(const Timer&, const Timer&) = default;
};
struct AppendTableRow {
    std::vector<std::string> cells;
    std::uint64_t widget_id = 0;
    friend bool operator==(const AppendTableRow&, const AppendTableRow&) = default;
};
struct SetTableRow {
    std::vector<std::string> cells;
    std::uint64_t widget_id = 0;
    std::size_t row_index = 0;  // from 0
    friend bool operator==(const SetTableRow&, const SetTableRow&) = default;
};
struct ClearTableRows {
    std::uint64_t widget_id = 0;
    friend bool operator==(const ClearTableRows&, const ClearTableRows&) = default;
};
}  // namespace gui_effect

// One change a block asks the window to make.
using GuiRuntimeEffect =
    std::variant<gui_effect::Log, gui_effect::StartMeasurement, gui_effect::StopMeasurement, gui_effect::SendFrame,
                 gui_effect::SetWidgetText, gui_effect::SetWidgetStatus, gui_effect::SetWidgetProgress,
                 gui_effect::SetWidgetValue, gui_effect::RunScript, gui_effect::Timer, gui_effect::AppendTableRow,
                 gui_effect::SetTableRow, gui_effect::ClearTableRows>;

struct GuiRunOutcome {
    std::vector<GuiRuntimeEffect> effects;
    std::vector<std::string> messages;
    std::vector<std::uint64_t> executed;
    GuiVariableValues variable_values;
};

// The branch a block took: only a Condition block takes one.
enum class GuiStepBranch : std::uint8_t { None, True, False };

inline constexpr std::size_t kGuiChainDepthLimit = 64;

// Runs the chains of the enabled blocks the trigger matches, in block-list order.
GuiRunOutcome fire_gui_app_trigger(const GuiAppWorkspaceState& document, const GuiTrigger& trigger,
                                   const GuiRuntimeContext& context, const GuiVariableValues& variables);
// Runs the chains starting at `start_blocks`, in order, over one copy of the Variable values.
GuiRunOutcome run_gui_app_chain(const GuiAppWorkspaceState& document, const GuiRuntimeContext& context,
                                const GuiVariableValues& variables, std::span<const std::uint64_t> start_blocks);
// Executes one block and returns the branch it took.
GuiStepBranch step_gui_app_block(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                 GuiVariableValues& variables, const GuiBlock& block, GuiRunOutcome& outcome);

}  // namespace narvo
