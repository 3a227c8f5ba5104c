/*
 * Turns palette entries into the packed colour values that Dear ImGui draws with, once at compile
 * time, so drawing code uses plain constants. The exception is the log line colour, which can fall
 * back to the running ImGui style.
 */
#pragma once

// The Script tab's colours from the palette, as Dear ImGui takes them (drawing code).

#include <imgui.h>

#include "script/workspace.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo::script_colors {

inline constexpr ImU32 button_fill = to_imgui(palette::button_fill);
inline constexpr ImU32 button_selected = to_imgui(palette::button_on_fill);
inline constexpr ImU32 button_hovered = to_imgui(palette::button_hover_fill);
inline constexpr ImU32 border = to_imgui(palette::outline);
inline constexpr ImU32 error = to_imgui(palette::script_error);
inline constexpr ImU32 pass = to_imgui(palette::script_pass);
inline constexpr ImU32 event = to_imgui(palette::script_text);
// Shares its palette entry with the grid, so a change to that entry changes the splitter as well.
inline constexpr ImU32 splitter = to_imgui(palette::grid);
inline constexpr ImU32 box_border = to_imgui(palette::script_box_outline);
inline constexpr ImU32 header_line = to_imgui(palette::script_header_line);
inline constexpr ImU32 section_shown = to_imgui(palette::script_section_shown);
inline constexpr ImU32 section_hovered = to_imgui(palette::script_section_hovered);
inline constexpr ImU32 comment = to_imgui(palette::script_comment);
inline constexpr ImU32 current_match = to_imgui(palette::script_current_match);
inline constexpr ImU32 other_match = to_imgui(palette::script_other_match);
inline constexpr ImU32 armed_name = to_imgui(palette::script_armed_name);
inline constexpr ImU32 glyph = to_imgui(palette::script_glyph);
inline constexpr ImU32 ai_notice = to_imgui(palette::caution_text);

// The colour of a runtime log line of `kind`.
inline ImU32 log_line(ScriptLogKind kind) {
    // Kinds without a colour of their own take the current style's text colour. That is read at
    // the time of the call, so log_line needs a live ImGui context and cannot be constexpr.
    switch (kind) {
    case ScriptLogKind::Pass: return pass;
    case ScriptLogKind::Fail: return error;
    case ScriptLogKind::Event: return event;
    default: return ImGui::GetColorU32(ImGuiCol_Text);
    }
}

}  // namespace narvo::script_colors
