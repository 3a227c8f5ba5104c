/*
 * Runs one block of an app and reports what it wants done. Step bundles references to the inputs
 * for the length of one call, and its run method picks the handling by block kind, evaluating
 * value sources before it queues effects in the outcome. Widgets are only read here; variables are
 * the one input written directly, so a later step given the same map sees them. Evaluation errors
 * become messages and end in a fallback value, a false condition or no effect, not in an aborted
 * run.
 */
#include "app_builder/run.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// Holds references only, so it must not outlive the arguments of the call that creates it. Since
// the widgets are const, a queued effect does not change what this step reads.
struct Step {
    const std::vector<GuiWidget>& widgets;
    const GuiRuntimeContext& context;
    GuiVariableValues& variables;
    const GuiBlock& block;
    GuiRunOutcome& outcome;

    // Log lines travel as effects, in order with the others, while evaluation errors go through
    // note to the separate message list.
    void log(std::string message) { outcome.effects.push_back(gui_effect::Log{std::move(message)}); }
    void note(std::string message) { outcome.messages.push_back(std::move(message)); }

    GuiResult<double> number(const GuiValueSource& source) {
        return evaluate_gui_number(widgets, context, variables, source);
    }
    // Accepts any value that evaluates, numeric or not: true becomes "true" and 3.0 becomes "3".
    GuiResult<std::string> text(const GuiValueSource& source) {
        auto value = evaluate_gui_value_source(widgets, context, variables, source);
        if (!value) return std::unexpected(std::move(value.error()));
        return gui_value_to_text(*value);
    }
    // All or nothing: the first source that fails discards the cells gathered so far, so a row is
    // never queued with gaps.
    GuiResult<std::vector<std::string>> texts(const std::vector<GuiValueSource>& sources) {
        std::vector<std::string> cells;
        cells.reserve(sources.size());
        for (const GuiValueSource& source : sources) {
            auto cell = text(source);
            if (!cell) return std::unexpected(std::move(cell.error()));
            cells.push_back(std::move(*cell));
        }
        return cells;
    }

    // Applies the steps strictly in list order, without operator precedence: initial 2, Add 3,
    // Multiply 4 gives 20, not 14.
    GuiResult<double> formula(const GuiVariableFormula& f) {
        auto value = number(f.initial);
        if (!value) return value;
        double v = *value;
        for (const GuiFormulaStep& step : f.steps) {
            const auto s = number(step.source);
            if (!s) return s;
            switch (step.op) {
                case GuiFormulaOp::Add: v += *s; break;
                case GuiFormulaOp::Subtract: v -= *s; break;
                case GuiFormulaOp::Multiply: v *= *s; break;
                case GuiFormulaOp::Divide:
                    // Tests the magnitude, so tiny divisors of either sign are refused as well as
                    // zero itself.
                    if (std::fabs(*s) <= kGuiEpsilon) return std::unexpected("divide by zero");
                    v /= *s;
                    break;
            }
            // Checked after each step, so an overflow such as 1e308 times 10 ends the formula
            // there instead of flowing into the next step.
            if (!std::isfinite(v)) return std::unexpected("calculation produced non-finite value");
        }
        return v;
    }

    // The result is stored under the block's id, the key by which variable references look it up.
    // A failed formula stores the fallback instead, so readers still find a value: 6 divided by 0
    // with fallback 1 leaves a note and stores 1.
    void variable(const GuiVariableBlock& kind) {
        const auto value = formula(kind.formula);
        if (!value) {
            note(fmt::format("Variable {}: {}", kind.output, value.error()));
            variables[block.id] = kind.formula.fallback;
            return;
        }
        variables[block.id] = *value;
        log(fmt::format("Variable: {} = {}", kind.output, format_gui_number(*value)));
    }

    GuiResult<bool> holds(const GuiCondition& condition) {
        double left = 0.0;
        double right = 0.0;
        // Two sources take precedence over the older looking pair of widget and constant, which is
        // used only when at least one source is absent.
        if (condition.left && condition.right) {
            const auto l = number(*condition.left);
            if (!l) return std::unexpected(l.error());
            const auto r = number(*condition.right);
            if (!r) return std::unexpected(r.error());
            left = *l;
            right = *r;
        } else if (condition.widget_id) {
            const auto l = gui_widget_number(widgets, *condition.widget_id);
            if (!l) return std::unexpected(l.error());
            left = *l;
            right = condition.value;
        } else {
            return std::unexpected("missing value source");
        }
        // The tolerance applies to Equal and NotEqual only; the ordering operators compare
        // exactly. With NaN on either side all six come out false, NotEqual included.
        switch (condition.op) {
            case GuiCompareOp::Less: return left < right;
            case GuiCompareOp::LessOrEqual: return left <= right;
            case GuiCompareOp::GreaterOrEqual: return left >= right;
            case GuiCompareOp::Greater: return left > right;
            case GuiCompareOp::Equal: return std::fabs(left - right) <= kGuiEpsilon;
            case GuiCompareOp::NotEqual: return std::fabs(left - right) > kGuiEpsilon;
        }
        return false;
    }

    GuiStepBranch condition(const GuiConditionBlock& kind) {
        const auto result = holds(kind.condition);
        // An error counts as false, so the block still yields a branch. The note gives the cause
        // and the log line after it shows the outcome taken.
        if (!result) note(fmt::format("Condition {}: {}", kind.label, result.error()));
        const bool held = result.value_or(false);
        log(fmt::format("Condition: {} = {}", kind.label, held ? "true" : "false"));
        return held ? GuiStepBranch::True : GuiStepBranch::False;
    }

    // Each value is evaluated before its effect is queued, so a failing source leaves a note and
    // queues nothing for the widget.
    void set(const GuiSetConfig& config) {
        switch (config.target) {
            case GuiSetTarget::WidgetText: {
                auto value = text(config.value);
                if (!value) return note(fmt::format("Set text: {}", value.error()));
                outcome.effects.push_back(gui_effect::SetWidgetText{std::move(*value), config.widget_id});
                return;
            }
            case GuiSetTarget::WidgetValue: {
                const auto value = number(config.value);
                if (!value) return note(fmt::format("Set value: {}", value.error()));
                outcome.effects.push_back(gui_effect::SetWidgetValue{config.widget_id, *value});
                return;
            }
            // The status comes straight from the configuration; the value source is not evaluated
            // for this target.
            case GuiSetTarget::WidgetStatus:
                outcome.effects.push_back(gui_effect::SetWidgetStatus{config.widget_id, config.status});
                return;
            case GuiSetTarget::WidgetProgress: {
                const auto value = number(config.value);
                if (!value) return note(fmt::format("Set progress: {}", value.error()));
                // The source is a percentage and the effect carries a fraction: 45 becomes 0.45,
                // 150 becomes 1 and -5 becomes 0. NaN bypasses the clamp and is passed on as NaN.
                const double fraction = std::isnan(*value) ? *value : std::clamp(*value / 100.0, 0.0, 1.0);
                outcome.effects.push_back(gui_effect::SetWidgetProgress{config.widget_id, static_cast<float>(fraction)});
                return;
            }
        }
    }

    // The highest row number SetRow accepts. The table's max_rows is held within 1 to 100, so 0
    // gives 1 and 500 gives 100; an id that is missing or names another kind of widget gives 1.
    std::uint64_t table_row_limit(std::uint64_t widget_id) const {
        const auto widget = std::ranges::find(widgets, widget_id, &GuiWidget::id);
        if (widget == widgets.end()) return 1;
        const auto* table = std::get_if<GuiResultTable>(&widget->kind);
        if (table == nullptr) return 1;
        return std::clamp<std::uint64_t>(table->max_rows, 1, 100);
    }

    void table(const GuiTableAction& action) {
        switch (action.operation) {
            case GuiTableOperation::AppendRow: {
                auto cells = texts(action.values);
                if (!cells) return note(fmt::format("Append table row: {}", cells.error()));
                outcome.effects.push_back(gui_effect::AppendTableRow{std::move(*cells), action.widget_id});
                return;
            }
            case GuiTableOperation::SetRow: {
                // The row is resolved and checked before any cell, so a bad row is reported alone
                // and its cell sources are not evaluated.
                const auto row = number(action.row);
                if (!row) return note(fmt::format("Table #{} row: {}", action.widget_id, row.error()));
                const std::uint64_t limit = table_row_limit(action.widget_id);
                const bool whole = std::isfinite(*row) && std::fabs(*row - std::trunc(*row)) <= kGuiEpsilon;
                // Besides rejecting rows the table lacks, this range check keeps the cast to an
                // unsigned index below within bounds: the row is at least 1, so subtracting 1
                // cannot wrap.
                if (!whole || *row < 1.0 || *row > static_cast<double>(limit)) {
                    return note(fmt::format("Table #{} row must be a whole number from 1 to {}; got {}.", action.widget_id,
                                            limit, format_gui_number(*row)));
                }
                auto cells = texts(action.values);
                if (!cells) return note(fmt::format("Set table row: {}", cells.error()));
                // Rows count from 1 in the app and from 0 in the effect: row 3 becomes index 2.
                const auto index = static_cast<std::size_t>(std::trunc(*row)) - 1;
                outcome.effects.push_back(gui_effect::SetTableRow{std::move(*cells), action.widget_id, index});
                return;
            }
            case GuiTableOperation::ClearRows: outcome.effects.push_back(gui_effect::ClearTableRows{action.widget_id}); return;
        }
    }

    // Start and stop exist both as one action with an operation and as two separate kinds; either
    // form queues the same effects.
    void action(const GuiActionConfig& config) {
        std::visit(
            [&]<typename A>(const A& a) {
                if constexpr (std::same_as<A, GuiWriteLogAction>) {
                    log(a.message);
                } else if constexpr (std::same_as<A, GuiMeasurementAction>) {
                    if (a.operation == GuiRunOperation::Start) outcome.effects.push_back(gui_effect::StartMeasurement{});
                    else outcome.effects.push_back(gui_effect::StopMeasurement{});
                } else if constexpr (std::same_as<A, GuiStartMeasurement>) {
                    outcome.effects.push_back(gui_effect::StartMeasurement{});
                } else if constexpr (std::same_as<A, GuiStopMeasurement>) {
                    outcome.effects.push_back(gui_effect::StopMeasurement{});
                } else if constexpr (std::same_as<A, GuiTimerAction>) {
                    outcome.effects.push_back(gui_effect::Timer{a.timer_id, a.operation == GuiRunOperation::Start});
                } else if constexpr (std::same_as<A, GuiSendFrameAction>) {
                    // The block's own id goes along, so the effect still tells which block sent
                    // the frame.
                    outcome.effects.push_back(gui_effect::SendFrame{a.data, a.bus, a.id, block.id});
                } else if constexpr (std::same_as<A, GuiRunScriptAction>) {
                    outcome.effects.push_back(gui_effect::RunScript{a.script_name});
                } else {
                    // Only the table action is left for this branch. An added action kind without
                    // a branch of its own would land here and fail to compile unless it converts
                    // to a table action.
                    table(a);
                }
            },
            config);
    }

    // Only a condition block returns True or False; the other kinds fall through to None at the
    // end, including those whose evaluation failed.
    GuiStepBranch run() {
        return std::visit(
            [&]<typename K>(const K& kind) {
                if constexpr (std::same_as<K, GuiOnAppStart> || std::same_as<K, GuiOnWidgetClick> ||
                              std::same_as<K, GuiOnFrameReceived> || std::same_as<K, GuiTimerBlock>) {
                    log(fmt::format("Trigger: {}", block.name));
                } else if constexpr (std::same_as<K, GuiVariableBlock>) {
                    variable(kind);
                } else if constexpr (std::same_as<K, GuiConditionBlock>) {
                    return condition(kind);
                } else if constexpr (std::same_as<K, GuiSetBlock>) {
                    set(kind.config);
                } else if constexpr (std::same_as<K, GuiActionBlock>) {
                    action(kind.action);
                } else if constexpr (std::same_as<K, GuiEndBlock>) {
                    log(fmt::format("End: {}", block.name));
                } else if constexpr (std::same_as<K, GuiLogBlock>) {
                    log(kind.message);
                } else if constexpr (std::same_as<K, GuiStartMeasurement>) {
                    outcome.effects.push_back(gui_effect::StartMeasurement{});
                } else if constexpr (std::same_as<K, GuiStopMeasurement>) {
                    outcome.effects.push_back(gui_effect::StopMeasurement{});
                } else if constexpr (std::same_as<K, GuiSendFrameBlock>) {
                    outcome.effects.push_back(gui_effect::SendFrame{kind.data, kind.bus, kind.id, block.id});
                } else if constexpr (std::same_as<K, GuiSetWidgetText>) {
                    outcome.effects.push_back(gui_effect::SetWidgetText{kind.text, kind.widget_id});
                } else if constexpr (std::same_as<K, GuiSetWidgetStatus>) {
                    outcome.effects.push_back(gui_effect::SetWidgetStatus{kind.widget_id, kind.state});
                } else {
                    // The block's value goes out as it stands, without the division by 100 and the
                    // clamp that the Set block applies to its percentage.
                    outcome.effects.push_back(gui_effect::SetWidgetProgress{kind.widget_id, kind.value});
                }
                return GuiStepBranch::None;
            },
            block.kind);
    }
};

}  // namespace

GuiStepBranch step_gui_app_block(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                 GuiVariableValues& variables, const GuiBlock& block, GuiRunOutcome& outcome) {
    // The braces fill the members in declaration order, so reordering the fields of Step means
    // reordering these arguments.
    return Step{widgets, context, variables, block, outcome}.run();
}

}  // namespace narvo
