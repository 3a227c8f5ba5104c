#pragma once

// A group of items framed by a rounded border in the theme's field fill.

#include <algorithm>

#include <imgui.h>

namespace narvo {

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

}  // namespace narvo
