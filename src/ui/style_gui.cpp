#include "ui/style.hpp"

#include <imgui.h>

#include "widgets/font_face.hpp"

namespace narvo::ui {

void apply_narvo_style() {
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.FrameRounding = 3.0f;
    style.TabRounding = 3.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(6.0f, 4.0f);
    // The toolkit's own disabled text takes the one dimmed look.
    style.Colors[ImGuiCol_TextDisabled] = ImGui::ColorConvertU32ToFloat4(dimmed_text_colour());
}

}  // namespace narvo::ui
