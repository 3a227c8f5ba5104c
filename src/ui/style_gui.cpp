#include "ui/style.hpp"

#include <imgui.h>

namespace narvo::ui {

void apply_narvo_style() {
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.FrameRounding = 3.0f;
    style.TabRounding = 3.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(6.0f, 4.0f);
}

}  // namespace narvo::ui
