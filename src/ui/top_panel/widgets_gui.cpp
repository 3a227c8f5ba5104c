#include "ui/top_panel/widgets_gui.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <imgui_internal.h>

#include "widgets/button.hpp"

namespace narvo::top_panel_widgets {

bool panel_button(const char* label, bool enabled, std::string_view hover, bool selected, bool pressed_on_click,
                  float min_width) {
    const bool clicked = button(label, {.tone = selected ? ButtonTone::Open : ButtonTone::Panel,
                                        .min_width = std::max(min_width, kButtonSize.x),
                                        .height = kButtonSize.y,
                                        .enabled = enabled,
                                        .press_on_click = pressed_on_click});
    if (!hover.empty()) hover_text(hover);
    return clicked;
}

void vertical_separator(float height) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(0, gap);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 3), ImVec2(p.x, p.y + height - 3), ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(1, height));
    ImGui::SameLine(0, gap);
}

void hover_text(std::string_view text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const std::string copy(text);
    // Below the item (above it near the bottom), inside the window: never over the texts beside it.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const ImVec2 text_size = ImGui::CalcTextSize(copy.c_str());
    const ImVec2 size(text_size.x + 2 * padding.x, text_size.y + 2 * padding.y);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float right = viewport->WorkPos.x + viewport->WorkSize.x;
    const float bottom = viewport->WorkPos.y + viewport->WorkSize.y;
    const float x = std::max(viewport->WorkPos.x, std::min(ImGui::GetItemRectMin().x, right - size.x));
    float y = ImGui::GetItemRectMax().y + 4;
    if (y + size.y > bottom) y = std::max(viewport->WorkPos.y, ImGui::GetItemRectMin().y - size.y - 4);
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetTooltip("%s", copy.c_str());
}

void toggle_popup_below_item(const char* popup_id, bool clicked) {
    // The press that reaches the button while its popup is open also lands
    // outside the popup, which closes it: only a closed popup is opened here.
    if (clicked && !ImGui::IsPopupOpen(popup_id)) ImGui::OpenPopup(popup_id);
}

bool begin_anchored_popup(const char* popup_id, ImVec2 anchor, float min_width) {
    // Sizes of the popups as last drawn, so that a popup near the right edge
    // moves left instead of leaving the window.
    static std::unordered_map<ImGuiID, ImVec2> last_sizes;
    const ImGuiID id = ImGui::GetID(popup_id);
    const auto known = last_sizes.find(id);
    const float width = known != last_sizes.end() ? known->second.x : min_width;
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    ImVec2 pos = anchor;
    pos.x = std::max(0.0f, std::min(pos.x, screen.x - width - 4.0f));
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(std::max(min_width, screen.x - 8.0f), std::max(40.0f, screen.y - pos.y - 4.0f)));
    if (!ImGui::BeginPopup(popup_id, ImGuiWindowFlags_NoMove)) return false;
    last_sizes[id] = ImGui::GetWindowSize();
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    return true;
}

}  // namespace narvo::top_panel_widgets
