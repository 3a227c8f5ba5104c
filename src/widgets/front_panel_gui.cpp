/*
 * Reorders the current window in Dear ImGui's display order: to the very front, or just behind the
 * lowest popup on show.
 */
#include "widgets/front_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

void keep_panel_in_front() {
    ImGuiWindow* panel = ImGui::GetCurrentWindow();
    // The open popup drawn lowest, of those on show.
    ImGuiWindow* lowest_popup = nullptr;
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
        ImGuiWindow* window = popup.Window;
        // WasActive counts popups shown last frame but not yet begun in this one; a popup never
        // begun has no window.
        if (window == nullptr || window == panel || !(window->Active || window->WasActive)) continue;
        if (lowest_popup == nullptr || ImGui::FindWindowDisplayIndex(window) < ImGui::FindWindowDisplayIndex(lowest_popup)) {
            lowest_popup = window;
        }
    }
    if (lowest_popup == nullptr) {
        ImGui::BringWindowToDisplayFront(panel);
    } else if (ImGui::FindWindowDisplayIndex(panel) > ImGui::FindWindowDisplayIndex(lowest_popup)) {
        ImGui::BringWindowToDisplayBehind(panel, lowest_popup);
    }
}

}  // namespace narvo
