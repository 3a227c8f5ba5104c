/*
 * Draws a menu row's move arrows and records a click as the row's index, leaving the order itself
 * untouched so that rows still to be drawn keep their places.
 */
#include "views/columns.hpp"

#include <algorithm>

#include <imgui.h>

#include "widgets/button.hpp"

namespace narvo {

void show_column_move_buttons(std::size_t index, std::size_t count, ColumnMoveRequest& move) {
    const bool up = index > 0;
    const bool down = index + 1 < count;
    if (!up && !down) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button_width = ImGui::CalcTextSize("⬇").x + style.FramePadding.x * 2;
    // A first or last row has one arrow, so it reserves one button's width and no spacing.
    const float width = (up && down) ? 2 * button_width + style.ItemSpacing.x : button_width;
    // Right-aligned, but never over what the row already shows.
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    if (up) {
        if (button("⬆", kSmallPanelButton)) move.up = index;
        if (down) ImGui::SameLine();
    }
    if (down && button("⬇", kSmallPanelButton)) move.down = index;
}

}  // namespace narvo
