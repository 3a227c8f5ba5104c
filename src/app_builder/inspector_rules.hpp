#pragma once

// The inspector's rules apart from its drawing: when a table takes another
// column, the Progress mapping line and its warning, the constant a value
// source starts as, the system-variable pick list and the face of a status
// constant.

#include "app_builder/block.hpp"
#include "app_builder/widget.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// "Add column" is offered while a table has fewer columns than this.
inline constexpr std::size_t kGuiTableColumnLimit = 8;
bool gui_table_takes_column(const GuiResultTable& table);
// Appends "Column {n}", n being the new count.
void add_gui_table_column(GuiResultTable& table);

// "Progress = clamp(((signal × 2) + 1 - 0) / (100 - 0))": the transform's numbers in plain decimals.
std::string gui_progress_mapping_text(const GuiValueTransform& transform);
// "Input range values must be different." when the range's ends lie within
// one double epsilon of each other; none otherwise.
std::optional<std::string_view> gui_progress_range_warning(const GuiValueTransform& transform);

// What a value source's editor offers: NumericOnly leaves out "Widget value",
// "Signal" and the Text and Boolean constants; TextPreferred starts a
// constant as text.
enum class GuiSourceMode : std::uint8_t { General, NumericOnly, TextPreferred };
// The constant a source becomes when "Constant" is chosen: an empty text
// under TextPreferred, else the number 0.
GuiValueSource gui_constant_source(GuiSourceMode mode);

// The names a system-variable picker lists: each declared name once, sorted.
std::vector<std::string> gui_system_variable_choices(std::vector<std::string> declared);

// A status constant's face: "Idle (0)", "Running (1)", "Pass (2)" or
// "Fail (-1)" within one double epsilon of its code, else the number with
// three decimals ("1.500").
std::string gui_status_constant_face(double value);

}  // namespace narvo
