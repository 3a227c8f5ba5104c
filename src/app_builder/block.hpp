/*
 * Plain value types that describe an app's logic as a graph: each GuiBlock holds one alternative
 * of GuiBlockKind, and GuiBlockConnection entries join blocks by id. Ids, not pointers or list
 * positions, tie blocks, widgets, timers and variables together, so copied lists stay meaningful,
 * and a lookup must allow for an id that nothing has. Operands are GuiValueSource variants, which
 * hold either a constant or a reference to something read elsewhere. The structs have member-wise
 * equality, so whole lists of them can be compared with ==.
 */
#pragma once

// The logic of an App Builder app: blocks with their kinds and settings, the
// value sources they read, and the links that chain them.

#include "app_builder/widget.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace narvo {

// A widget named by its id.
struct GuiWidgetRef {
    std::uint64_t id = 0;
    friend bool operator==(const GuiWidgetRef&, const GuiWidgetRef&) = default;
};
// A Variable block named by its id.
struct GuiVariableRef {
    // Same layout as GuiWidgetRef but a type of its own, so the variant below can tell a variable
    // id from a widget id.
    std::uint64_t id = 0;
    friend bool operator==(const GuiVariableRef&, const GuiVariableRef&) = default;
};
// A system variable of the script engine, by name.
struct GuiSystemVariableRef {
    // Wrapped so that it stays apart from the bare std::string alternative, which is constant
    // text.
    std::string name;
    friend bool operator==(const GuiSystemVariableRef&, const GuiSystemVariableRef&) = default;
};

// The operand of conditions, Set configurations, formulas and the Table action.
using GuiValueSource = std::variant<double,            // ConstantNumber
                                    std::string,       // ConstantText
                                    bool,              // ConstantBool
                                    GuiWidgetRef,           // Widget
                                    GuiVariableRef,         // Variable
                                    GuiSystemVariableRef,  // SystemVariable
                                    GuiWidgetBinding>;  // Signal

enum class GuiCompareOp : std::uint8_t { Less, LessOrEqual, GreaterOrEqual, Greater, Equal, NotEqual };

// Compares `left` with `right` when both are present; else the value of
// widget `widget_id` with `value`.
struct GuiCondition {
    std::optional<std::uint64_t> widget_id;
    std::optional<GuiValueSource> left;
    GuiCompareOp op = GuiCompareOp::GreaterOrEqual;
    std::optional<GuiValueSource> right;
    double value = 0.0;
    // Equality follows the rules of double: a condition holding a NaN is unequal even to its own
    // copy.
    friend bool operator==(const GuiCondition&, const GuiCondition&) = default;
};

enum class GuiSetTarget : std::uint8_t { WidgetText, WidgetValue, WidgetStatus, WidgetProgress };

struct GuiSetConfig {
    GuiSetTarget target = GuiSetTarget::WidgetValue;
    std::uint64_t widget_id = 0;
    // Braces around a double pick that alternative, so the default operand is the constant 0.
    GuiValueSource value{0.0};
    GuiStatusState status = GuiStatusState::Idle;
    friend bool operator==(const GuiSetConfig&, const GuiSetConfig&) = default;
};

enum class GuiFormulaOp : std::uint8_t { Add, Subtract, Multiply, Divide };

struct GuiFormulaStep {
    GuiFormulaOp op = GuiFormulaOp::Add;
    GuiValueSource source{0.0};
    friend bool operator==(const GuiFormulaStep&, const GuiFormulaStep&) = default;
};

// `initial` and each step's operand are sources of their own, so constants, widgets and signals
// can mix in one formula. The steps are a flat list without nesting.
struct GuiVariableFormula {
    GuiValueSource initial{0.0};
    std::vector<GuiFormulaStep> steps;
    double fallback = 0.0;
    friend bool operator==(const GuiVariableFormula&, const GuiVariableFormula&) = default;
};

enum class GuiRunOperation : std::uint8_t { Start, Stop };
enum class GuiTableOperation : std::uint8_t { AppendRow, SetRow, ClearRows };

struct GuiWriteLogAction {
    std::string message;
    friend bool operator==(const GuiWriteLogAction&, const GuiWriteLogAction&) = default;
};
struct GuiMeasurementAction {
    GuiRunOperation operation = GuiRunOperation::Start;
    friend bool operator==(const GuiMeasurementAction&, const GuiMeasurementAction&) = default;
};
struct GuiTimerAction {
    // Empty by default: a new action names no timer, which differs from naming one with id 0.
    std::optional<std::uint64_t> timer_id;
    GuiRunOperation operation = GuiRunOperation::Start;
    friend bool operator==(const GuiTimerAction&, const GuiTimerAction&) = default;
};
// Has no fields: the type held is the whole message, and two values always compare equal. It is an
// alternative of both GuiActionConfig and GuiBlockKind.
struct GuiStartMeasurement {
    friend bool operator==(const GuiStartMeasurement&, const GuiStartMeasurement&) = default;
};
struct GuiStopMeasurement {
    friend bool operator==(const GuiStopMeasurement&, const GuiStopMeasurement&) = default;
};
// Has the same fields as GuiSendFrameBlock but is an unrelated type, so turning the older block
// into an action means copying field by field.
struct GuiSendFrameAction {
    std::int32_t bus = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const GuiSendFrameAction&, const GuiSendFrameAction&) = default;
};
struct GuiRunScriptAction {
    std::string script_name;
    friend bool operator==(const GuiRunScriptAction&, const GuiRunScriptAction&) = default;
};
struct GuiTableAction {
    std::uint64_t widget_id = 0;
    GuiTableOperation operation = GuiTableOperation::AppendRow;
    // A source, so the row can come from a widget, variable or signal as well as a constant; the
    // default is the constant 1.
    GuiValueSource row{1.0};
    std::vector<GuiValueSource> values;
    friend bool operator==(const GuiTableAction&, const GuiTableAction&) = default;
};

// StartMeasurement and StopMeasurement are the older forms of Measurement.
using GuiActionConfig = std::variant<GuiWriteLogAction, GuiMeasurementAction, GuiTimerAction, GuiStartMeasurement,
                                     GuiStopMeasurement, GuiSendFrameAction, GuiRunScriptAction, GuiTableAction>;

struct GuiOnAppStart {
    friend bool operator==(const GuiOnAppStart&, const GuiOnAppStart&) = default;
};
struct GuiOnWidgetClick {
    std::uint64_t widget_id = 0;
    friend bool operator==(const GuiOnWidgetClick&, const GuiOnWidgetClick&) = default;
};
// Fires for frame `id` on bus `bus`, or on any bus when `bus` is absent.
struct GuiOnFrameReceived {
    std::optional<std::int32_t> bus;
    std::uint32_t id = 0;
    friend bool operator==(const GuiOnFrameReceived&, const GuiOnFrameReceived&) = default;
};
struct GuiTimerBlock {
    std::uint64_t period_ms = 0;
    friend bool operator==(const GuiTimerBlock&, const GuiTimerBlock&) = default;
};
struct GuiVariableBlock {
    std::string output;
    GuiVariableFormula formula;
    friend bool operator==(const GuiVariableBlock&, const GuiVariableBlock&) = default;
};
struct GuiConditionBlock {
    std::string label;
    GuiCondition condition;
    friend bool operator==(const GuiConditionBlock&, const GuiConditionBlock&) = default;
};
struct GuiSetBlock {
    GuiSetConfig config;
    friend bool operator==(const GuiSetBlock&, const GuiSetBlock&) = default;
};
// Holds a variant inside the GuiBlockKind variant, so reaching an action takes two steps: first
// the block kind, then the action kind.
struct GuiActionBlock {
    GuiActionConfig action;
    friend bool operator==(const GuiActionBlock&, const GuiActionBlock&) = default;
};
struct GuiLogBlock {
    std::string message;
    friend bool operator==(const GuiLogBlock&, const GuiLogBlock&) = default;
};
struct GuiSetWidgetText {
    std::uint64_t widget_id = 0;
    std::string text;
    friend bool operator==(const GuiSetWidgetText&, const GuiSetWidgetText&) = default;
};
struct GuiSetWidgetStatus {
    std::uint64_t widget_id = 0;
    GuiStatusState state = GuiStatusState::Idle;
    friend bool operator==(const GuiSetWidgetStatus&, const GuiSetWidgetStatus&) = default;
};
struct GuiSetWidgetProgress {
    std::uint64_t widget_id = 0;
    // Float here but double in a GuiValueSource: 0.1F widened to double is not equal to 0.1, so a
    // converted value may fail an exact comparison.
    float value = 0.0F;
    friend bool operator==(const GuiSetWidgetProgress&, const GuiSetWidgetProgress&) = default;
};
struct GuiSendFrameBlock {
    std::int32_t bus = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const GuiSendFrameBlock&, const GuiSendFrameBlock&) = default;
};
struct GuiEndBlock {
    friend bool operator==(const GuiEndBlock&, const GuiEndBlock&) = default;
};

// Log, StartMeasurement, StopMeasurement, SendFrame and the three SetWidget
// kinds are the older forms of Action and Set blocks.
using GuiBlockKind =
    std::variant<GuiOnAppStart, GuiOnWidgetClick, GuiOnFrameReceived, GuiTimerBlock, GuiVariableBlock,
                 GuiConditionBlock, GuiSetBlock, GuiActionBlock, GuiLogBlock, GuiStartMeasurement, GuiStopMeasurement,
                 GuiSendFrameBlock, GuiSetWidgetText, GuiSetWidgetStatus, GuiSetWidgetProgress, GuiEndBlock>;

struct GuiBlock {
    std::uint64_t id = 0;
    std::string name;
    // Starts as GuiOnAppStart, the variant's first alternative, so putting another kind first in
    // GuiBlockKind would change what a new block is.
    GuiBlockKind kind;
    // Layout takes part in equality: a block that was only moved or resized compares unequal to
    // its earlier copy.
    GuiVec2 position{24.0F, 24.0F};
    GuiVec2 size{120.0F, 40.0F};
    bool enabled = true;
    friend bool operator==(const GuiBlock&, const GuiBlock&) = default;
};

enum class GuiBranch : std::uint8_t { Always, True, False };

// The order of these entries in their list is the order in which GuiChainIndex visits a block's
// links, and a link listed twice is visited twice.
struct GuiBlockConnection {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    GuiBranch branch = GuiBranch::Always;
    friend bool operator==(const GuiBlockConnection&, const GuiBlockConnection&) = default;
};

}  // namespace narvo
