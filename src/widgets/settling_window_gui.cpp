#include "widgets/settling_window.hpp"

#include <array>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

bool window_settling() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The rectangle of the last frame: a window placed by its last size is
    // placed again once its size changed.
    const std::array<ImGuiID, 4> keys = {ImGui::GetID("##settling_x"), ImGui::GetID("##settling_y"), ImGui::GetID("##settling_w"),
                                         ImGui::GetID("##settling_h")};
    const std::array<float, 4> rect = {window->Pos.x, window->Pos.y, window->Size.x, window->Size.y};
    bool changed = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        changed = changed || storage->GetFloat(keys[i], -FLT_MAX) != rect[i];
        storage->SetFloat(keys[i], rect[i]);
    }
    const bool auto_sized = (window->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
    const ImVec2 content = ImGui::CalcWindowNextAutoFitSize(window);
    const bool resizing = auto_sized && (content.x != window->SizeFull.x || content.y != window->SizeFull.y);
    return window->Hidden || changed || resizing;
}

}  // namespace narvo
