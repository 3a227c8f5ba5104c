#pragma once

// The painted pieces that the parts of the AI Assistant tab share (drawing
// code): its colours, the weak text and the multi-line editor over a string.

#include <string>
#include <string_view>

#include <imgui.h>

namespace narvo::ai_tab {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
ImVec4 color(int r, int g, int b);

// Halfway between the theme's text and window colours.
ImVec4 weak_color();
void weak_text(std::string_view text);

// A multi-line editor over a string of any length; with `refuse_line_feed`
// a typed line feed is refused and `refused` set.
struct EditorCallback {
    std::string* text = nullptr;
    bool refuse_line_feed = false;
    bool refused = false;
};
bool multiline_editor(const char* id, std::string& text, ImVec2 size, EditorCallback& callback,
                      ImGuiInputTextFlags flags = 0);

}  // namespace narvo::ai_tab
