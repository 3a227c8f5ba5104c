#pragma once

// The painted pieces that the parts of the AI Assistant tab share (drawing
// code): its colours, the weak text, the multi-line editor over a string and
// the framed group.

#include <algorithm>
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

// A group framed by a rounded border in the theme's field fill, `padding` in
// from the border; as wide as its content, or `min_width` when that is more.
template <class Body>
void framed_group(ImVec2 padding, float min_width, Body&& body) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + padding.x, start.y + padding.y));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const ImVec2 max(std::max(ImGui::GetItemRectMax().x + padding.x, start.x + min_width),
                     ImGui::GetItemRectMax().y + padding.y);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start, max, ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRect(start, max, ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));
}

}  // namespace narvo::ai_tab
