#include "views/log_monitor/widgets_gui.hpp"

#include <imgui.h>

namespace narvo {
bool log_dialog_button(const char* label, bool enabled, const char* hover, bool highlighted) {
    ImGui::PushStyleColor(ImGuiCol_Button, highlighted ? IM_COL32(218, 235, 248, 255) : IM_COL32(245, 245, 245, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(165, 165, 165, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    if (hover && *hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    return clicked;
}

void log_heading(const char* text) { ImGui::TextUnformatted(text); }

void log_note(const char* text) { ImGui::TextDisabled("%s", text); }

}  // namespace narvo
