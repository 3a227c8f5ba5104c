#pragma once

// The Script tab's fixed colours (drawing code).

#include <imgui.h>

#include "script/workspace.hpp"

namespace narvo::script_colors {

inline constexpr ImU32 button_fill = IM_COL32(245, 245, 245, 255);
inline constexpr ImU32 button_selected = IM_COL32(218, 235, 248, 255);
inline constexpr ImU32 button_hovered = IM_COL32(235, 242, 248, 255);
inline constexpr ImU32 border = IM_COL32(165, 165, 165, 255);
inline constexpr ImU32 error = IM_COL32(210, 70, 60, 255);
inline constexpr ImU32 pass = IM_COL32(60, 150, 80, 255);
inline constexpr ImU32 event = IM_COL32(80, 130, 190, 255);
inline constexpr ImU32 splitter = IM_COL32(205, 205, 205, 255);
inline constexpr ImU32 box_border = IM_COL32(190, 190, 190, 255);
inline constexpr ImU32 header_line = IM_COL32(155, 155, 155, 255);
inline constexpr ImU32 section_shown = IM_COL32(210, 235, 250, 255);
inline constexpr ImU32 section_hovered = IM_COL32(240, 246, 250, 255);
inline constexpr ImU32 comment = IM_COL32(20, 135, 55, 255);
inline constexpr ImU32 current_match = IM_COL32(255, 214, 120, 255);
inline constexpr ImU32 other_match = IM_COL32(255, 244, 160, 255);
inline constexpr ImU32 armed_name = IM_COL32(40, 150, 70, 255);
inline constexpr ImU32 glyph = IM_COL32(70, 70, 70, 255);
inline constexpr ImU32 ai_notice = IM_COL32(190, 110, 20, 255);

// The colour of a runtime log line of `kind`.
inline ImU32 log_line(ScriptLogKind kind) {
    switch (kind) {
    case ScriptLogKind::Pass: return pass;
    case ScriptLogKind::Fail: return error;
    case ScriptLogKind::Event: return event;
    default: return ImGui::GetColorU32(ImGuiCol_Text);
    }
}

}  // namespace narvo::script_colors
