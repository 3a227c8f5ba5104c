/*
 * Holds small rules for editing items in the Inspector, covering table columns, the progress
 * mapping, constant sources, variable choices and status values, as functions that keep no state.
 */
#include "app_builder/inspector_rules.hpp"

#include "app_builder/labels.hpp"
#include "script/ai_guide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace narvo {

bool gui_table_takes_column(const GuiResultTable& table) { return table.columns.size() < kGuiTableColumnLimit; }

// The limit is not checked here, so gui_table_takes_column has to be asked first. A table with two
// columns gets "Column 3".
void add_gui_table_column(GuiResultTable& table) { table.columns.push_back(fmt::format("Column {}", table.columns.size() + 1)); }

std::string gui_progress_mapping_text(const GuiValueTransform& transform) {
    return fmt::format("Progress = clamp(((signal × {}) + {} - {}) / ({} - {}))", plain_decimal(transform.scale),
                       plain_decimal(transform.offset), plain_decimal(transform.range_min), plain_decimal(transform.range_max),
                       plain_decimal(transform.range_min));
}

std::optional<std::string_view> gui_progress_range_warning(const GuiValueTransform& transform) {
    // The range is the divisor of the mapping shown above, so equal ends would divide by zero.
    if (std::fabs(transform.range_max - transform.range_min) <= std::numeric_limits<double>::epsilon())
        return "Input range values must be different.";
    return std::nullopt;
}

GuiValueSource gui_constant_source(GuiSourceMode mode) {
    return mode == GuiSourceMode::TextPreferred ? GuiValueSource{std::string()} : GuiValueSource{0.0};
}

std::vector<std::string> gui_system_variable_choices(std::vector<std::string> declared) {
    // Sorting must come first, because unique only drops neighbouring repeats: b, a, b becomes a,
    // b, b and then a, b.
    std::ranges::sort(declared);
    declared.erase(std::ranges::unique(declared).begin(), declared.end());
    return declared;
}

std::string gui_status_constant_face(double value) {
    for (const GuiStatusState state : {GuiStatusState::Idle, GuiStatusState::Running, GuiStatusState::Pass, GuiStatusState::Fail}) {
        // The number is compared with each state's code within a tiny tolerance; one that matches
        // no code is shown with three decimals.
        if (std::fabs(value - gui_status_code(state)) <= std::numeric_limits<double>::epsilon())
            return std::string(gui_status_option_label(state));
    }
    return fmt::format("{:.3f}", value);
}

}  // namespace narvo
