#include "views/transmit/widgets.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

namespace narvo::tx_gui {

namespace {

constexpr ImU32 kGrid = IM_COL32(205, 205, 205, 255);
constexpr ImU32 kFrameBorder = IM_COL32(165, 165, 165, 255);

ImU32 rgb(unsigned value) { return IM_COL32((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, 255); }

}  // namespace

TextFieldResponse framed_value_edit(const char* id, std::string& text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetFrameHeight();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRect(at, ImVec2(at.x + width, at.y + height), kFrameBorder, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, ImGui::GetStyle().FramePadding.y));
    const TextFieldResponse response = unframed_text_field(id, nullptr, text, width);
    ImGui::PopStyleVar();
    return response;
}

TextFieldResponse text_cell(const char* id, std::string& text, float width) {
    constexpr float kHeight = 24.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + kHeight);
    draw->AddRectFilled(at, end, ImGui::GetColorU32(ImGuiCol_FrameBg));
    draw->AddRect(at, end, kGrid);
    const float inner_height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(at.x + 4.0f, at.y + (kHeight - inner_height) * 0.5f));
    const TextFieldResponse response = unframed_text_field(id, nullptr, text, width - 8.0f);
    const ImVec2 inner_min(at.x + 3.0f, at.y + 1.0f);
    const ImVec2 inner_max(end.x - 3.0f, end.y - 1.0f);
    if (ImGui::IsItemActive()) draw->AddRect(inner_min, inner_max, IM_COL32(40, 40, 40, 255));
    else if (response.hovered) draw->AddRect(inner_min, inner_max, IM_COL32(130, 130, 130, 255));
    ImGui::SetCursorScreenPos(ImVec2(end.x, at.y));
    ImGui::Dummy(ImVec2(0.0f, kHeight));
    return response;
}

void header_cell(const std::string& text, float width, float height, bool light) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + height);
    draw->AddRectFilled(at, end, light ? IM_COL32(255, 255, 255, 255) : ImGui::GetColorU32(ImGuiCol_ChildBg));
    draw->AddRect(at, end, kGrid);
    if (!text.empty()) {
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        ImGui::PushClipRect(at, end, true);
        // Each line centred on its own.
        float y = at.y + (height - size.y) * 0.5f;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t stop = std::min(text.find('\n', start), text.size());
            const char* b = text.c_str() + start;
            const char* e = text.c_str() + stop;
            const float w = ImGui::CalcTextSize(b, e).x;
            draw->AddText(ImVec2(at.x + (width - w) * 0.5f, y), light ? IM_COL32(0, 0, 0, 255) : ImGui::GetColorU32(ImGuiCol_Text), b, e);
            y += ImGui::GetTextLineHeight();
            start = stop + 1;
        }
        ImGui::PopClipRect();
    }
    ImGui::Dummy(ImVec2(width, height));
}

bool icon_button(const char* id, const char* icon, const char* hover, bool open, bool enabled) {
    constexpr float kSize = 22.0f;
    ImGui::BeginDisabled(!enabled);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + kSize, at.y + kSize);
    // While a popup is open the button is not hoverable; a press on it still
    // counts, so one click both closes that popup and acts.
    const bool through_popup = enabled && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                               ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(at, end) &&
                               ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(kSize, kSize)) || through_popup;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, end, open ? IM_COL32(218, 235, 248, 255) : IM_COL32(245, 245, 245, 255), 4.0f);
    draw->AddRect(at, end, kFrameBorder, 4.0f);
    const ImVec2 size = ImGui::CalcTextSize(icon);
    draw->AddText(ImVec2(at.x + (kSize - size.x) * 0.5f, at.y + (kSize - size.y) * 0.5f),
                  ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled), icon);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
    ImGui::EndDisabled();
    return clicked && enabled;
}

bool framed_button(const char* label, unsigned fill_rgb) {
    ImGui::PushStyleColor(ImGuiCol_Button, rgb(fill_rgb));
    ImGui::PushStyleColor(ImGuiCol_Border, kFrameBorder);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    return clicked;
}

void weak_text(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

void strong_text(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 255));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace narvo::tx_gui
