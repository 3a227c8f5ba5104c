#pragma once

// The painted pieces that the parts of the AI Assistant tab share (drawing
// code): its colours and the weak text.

#include <string_view>

#include <imgui.h>

namespace narvo::ai_tab {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
ImVec4 color(int r, int g, int b);

// The dimmed text colour (`dimmed_text_colour`).
ImVec4 weak_color();
void weak_text(std::string_view text);

}  // namespace narvo::ai_tab
