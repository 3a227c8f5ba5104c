/*
 * Limits hand-placed windows to the main viewport's work area, using the size Dear ImGui holds
 * from earlier drawing. A window it cannot find by name has no known size, so its position is left
 * alone.
 */
#include "widgets/inside_work_area.hpp"

#include <algorithm>
#include <cstdio>

#include <imgui_internal.h>

namespace narvo {

namespace {

// The upper limit is applied first and the work area's origin last, so a window too large for the
// area keeps its top left corner visible. In an area from 0 to 800, a 300 wide window at 600 moves
// to 500.
ImVec2 clamped(ImVec2 at, ImVec2 size) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float x = std::max(viewport->WorkPos.x, std::min(at.x, viewport->WorkPos.x + viewport->WorkSize.x - size.x));
    const float y = std::max(viewport->WorkPos.y, std::min(at.y, viewport->WorkPos.y + viewport->WorkSize.y - size.y));
    return ImVec2(x, y);
}

// The window BeginPopup draws the popup in (it names it after the popup's id).
ImGuiWindow* popup_window(const char* popup_id) {
    char name[20];
    std::snprintf(name, sizeof name, "##Popup_%08x", ImGui::GetID(popup_id));
    return ImGui::FindWindowByName(name);
}

}  // namespace

ImVec2 inside_work_area(ImVec2 at, const char* window_name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
    return window ? clamped(at, window->Size) : at;
}

ImVec2 popup_inside_work_area(ImVec2 at, const char* popup_id) {
    const ImGuiWindow* window = popup_window(popup_id);
    return window ? clamped(at, window->Size) : at;
}

void keep_popup_inside_work_area(const char* popup_id) {
    if (!ImGui::IsPopupOpen(popup_id)) return;
    if (ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasPos) return;  // placed this frame
    const ImGuiWindow* window = popup_window(popup_id);
    if (!window) return;
    const ImVec2 inside = clamped(window->Pos, window->Size);
    // Sets a position only when it changes.
    if (inside.x != window->Pos.x || inside.y != window->Pos.y) ImGui::SetNextWindowPos(inside);
}

}  // namespace narvo
