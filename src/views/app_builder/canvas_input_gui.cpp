#include "views/app_builder/canvas_input.hpp"

#include <imgui.h>

namespace narvo {

GuiCanvasDrag load_canvas_drag() {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    GuiCanvasDrag drag;
    drag.grip = static_cast<GuiCanvasGrip>(storage->GetInt(ImGui::GetID("canvas_drag_grip"), 0));
    const auto low = static_cast<std::uint32_t>(storage->GetInt(ImGui::GetID("canvas_drag_low"), 0));
    const auto high = static_cast<std::uint32_t>(storage->GetInt(ImGui::GetID("canvas_drag_high"), 0));
    drag.id = (std::uint64_t{high} << 32) | low;
    return drag;
}

void store_canvas_drag(const GuiCanvasDrag& drag) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    storage->SetInt(ImGui::GetID("canvas_drag_grip"), static_cast<int>(drag.grip));
    storage->SetInt(ImGui::GetID("canvas_drag_low"), static_cast<int>(static_cast<std::uint32_t>(drag.id)));
    storage->SetInt(ImGui::GetID("canvas_drag_high"), static_cast<int>(static_cast<std::uint32_t>(drag.id >> 32)));
}

}  // namespace narvo
