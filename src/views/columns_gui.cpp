#include "views/columns.hpp"

#include <imgui.h>

namespace narvo {

void show_column_move_buttons(std::size_t index, std::size_t count, ColumnMoveRequest& move) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::CalcTextSize("⬇").x + style.FramePadding.x * 2;
    float right = ImGui::GetWindowContentRegionMax().x;
    if (index + 1 < count) {
        right -= button;
        ImGui::SameLine(right);
        if (ImGui::SmallButton("⬇")) move.down = index;
        right -= style.ItemSpacing.x;
    }
    if (index > 0) {
        right -= button;
        ImGui::SameLine(right);
        if (ImGui::SmallButton("⬆")) move.up = index;
    }
}

}  // namespace narvo
