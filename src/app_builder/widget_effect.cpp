/*
 * Applies the effects of a GUI app run to widgets and timers held in memory, and words timer
 * changes and external effects as text. A widget effect finds its target by id; the effect's type
 * then picks the branch at compile time, and the widget's kind decides at run time how the value
 * lands. Timer effects write only `timer_running` and `timer_next_due` of the document. Effects on
 * the measurement, the bus or scripts are described here, not carried out.
 */
#include "app_builder/widget_effect.hpp"

#include "base/quoted_name.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// The pointer goes into `widgets`, so it holds only until the vector grows, shrinks or is
// reordered.
GuiWidget* find_widget(std::vector<GuiWidget>& widgets, std::uint64_t id) {
    const auto found = std::ranges::find(widgets, id, &GuiWidget::id);
    return found == widgets.end() ? nullptr : &*found;
}

void set_text(GuiWidgetKind& kind, const std::string& text) {
    std::visit(
        [&]<typename K>(K& k) {
            // A kind that has both members gets only its `text` changed; one with neither is left
            // alone.
            if constexpr (requires { k.text; }) k.text = text;
            else if constexpr (requires { k.label; }) k.label = text;
        },
        kind);
}

void set_value(GuiWidgetKind& kind, double value) {
    if (auto* toggle = std::get_if<GuiToggle>(&kind)) {
        toggle->value = std::fabs(value) > kGuiEpsilon;
    } else if (auto* light = std::get_if<GuiStatusLight>(&kind)) {
        // The sign picks the state: 2.5 gives Pass, -1 gives Fail, and 0 or NaN gives Idle.
        light->state = value > 0 ? GuiStatusState::Pass : value < 0 ? GuiStatusState::Fail : GuiStatusState::Idle;
    } else if (!std::isfinite(value)) {
        // Toggle and status light are handled above this test, so an infinite value still switches
        // them. The numeric kinds below need it: std::clamp would let a NaN through.
        return;
    } else if (auto* gauge = std::get_if<GuiGauge>(&kind)) {
        gauge->value = value;
    } else if (auto* metric = std::get_if<GuiMetric>(&kind)) {
        metric->value = value;
    } else if (auto* progress = std::get_if<GuiProgress>(&kind)) {
        // The value counts as a percentage here, while the widget stores a fraction: 45 becomes
        // 0.45 and 150 is held at 1.0.
        progress->value = static_cast<float>(std::clamp(value / 100.0, 0.0, 1.0));
    }
}

}  // namespace

std::size_t gui_table_row_limit(const GuiResultTable& table) {
    // Clamped as 64 bits before the cast: `max_rows` 0 gives 1 and 500 gives 100.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(table.max_rows, 1, 100));
}

void apply_gui_widget_effect(std::vector<GuiWidget>& widgets, const GuiRuntimeEffect& effect) {
    std::visit(
        [&]<typename E>(const E& e) {
            // Effect types without a `widget_id` compile to an empty branch, so they pass through
            // without a lookup.
            if constexpr (requires { e.widget_id; }) {
                GuiWidget* widget = find_widget(widgets, e.widget_id);
                if (widget == nullptr) return;
                auto* table = std::get_if<GuiResultTable>(&widget->kind);
                if constexpr (std::same_as<E, gui_effect::SetWidgetText>) {
                    set_text(widget->kind, e.text);
                } else if constexpr (std::same_as<E, gui_effect::SetWidgetStatus>) {
                    if (auto* light = std::get_if<GuiStatusLight>(&widget->kind)) light->state = e.state;
                } else if constexpr (std::same_as<E, gui_effect::SetWidgetProgress>) {
                    auto* progress = std::get_if<GuiProgress>(&widget->kind);
                    if (progress != nullptr && std::isfinite(e.progress)) {
                        // Unlike SetWidgetValue, this effect already carries a fraction from 0 to
                        // 1, so nothing is divided by 100.
                        progress->value = std::clamp(e.progress, 0.0F, 1.0F);
                        widget->value_current = true;
                    }
                } else if constexpr (std::same_as<E, gui_effect::SetWidgetValue>) {
                    set_value(widget->kind, e.value);
                    widget->value_current = true;
                } else if constexpr (std::same_as<E, gui_effect::AppendTableRow>) {
                    if (table == nullptr) return;
                    table->rows.push_back(e.cells);
                    const std::size_t limit = gui_table_row_limit(*table);
                    if (table->rows.size() > limit) {
                        // Drops the oldest rows from the front: with 5 rows and a limit of 3, the
                        // first 2 go. The limit is at least 1, so the row just added stays.
                        table->rows.erase(table->rows.begin(), table->rows.end() - static_cast<std::ptrdiff_t>(limit));
                    }
                } else if constexpr (std::same_as<E, gui_effect::SetTableRow>) {
                    // With a limit of 100, the indexes 0 to 99 are accepted. The test comes before
                    // the index is used as a size, so a huge one cannot grow the table.
                    if (table == nullptr || e.row_index >= gui_table_row_limit(*table)) return;
                    table->rows.resize(e.row_index + 1);
                    table->rows[e.row_index] = e.cells;
                } else if constexpr (std::same_as<E, gui_effect::ClearTableRows>) {
                    if (table != nullptr) table->rows.clear();
                }
            }
        },
        effect);
}

void apply_gui_timer_effect(GuiAppWorkspaceState& document, const gui_effect::Timer& timer) {
    std::vector<std::uint64_t> targets;
    // Tests whether an id is present, not its value, so an id of 0 still names one block.
    if (timer.block_id) {
        targets.push_back(*timer.block_id);
    } else {
        for (const GuiBlock& block : document.blocks) {
            if (std::holds_alternative<GuiTimerBlock>(block.kind)) targets.push_back(block.id);
        }
    }
    for (const std::uint64_t id : targets) {
        document.timer_running[id] = timer.start;
        // Dropped on a start as well as on a stop, so a due time from an earlier run of the timer
        // does not carry over.
        document.timer_next_due.erase(id);
    }
}

std::string gui_timer_effect_line(const gui_effect::Timer& timer) {
    const std::string label = timer.block_id ? fmt::format("Timer {}", *timer.block_id) : std::string("All timers");
    return fmt::format("{} {}.", label, timer.start ? "started" : "stopped");
}

std::optional<std::string> describe_external_effect(const GuiRuntimeEffect& effect) {
    if (std::holds_alternative<gui_effect::StartMeasurement>(effect)) return "Start measurement";
    if (std::holds_alternative<gui_effect::StopMeasurement>(effect)) return "Stop measurement";
    if (const auto* send = std::get_if<gui_effect::SendFrame>(&effect)) {
        // The id is printed in upper-case hexadecimal without padding: 2024 reads 0x7E8 and 10
        // reads 0xA.
        return fmt::format("Transmit CAN frame on Bus {}, ID 0x{:X}", send->bus, send->id);
    }
    if (const auto* script = std::get_if<gui_effect::RunScript>(&effect)) return fmt::format("Run script '{}'", quoted_name(script->script_name));
    return std::nullopt;
}

}  // namespace narvo
