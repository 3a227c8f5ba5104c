/*
 * Paints the cells and framed fields by hand on the window's draw list and puts borderless ImGui
 * text fields on top. Each helper takes the cursor position as its top left corner. The cells
 * finish with a Dummy that claims their area, so that callers can line them up with SameLine.
 * Results come back as return values, because after such a Dummy ImGui's last-item queries no
 * longer refer to the field.
 */
#include "views/transmit/widgets.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo::tx_gui {

TextFieldResponse framed_value_edit(const char* id, std::string& text, float width) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetFrameHeight();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRect(at, ImVec2(at.x + width, at.y + height), to_imgui(palette::outline), 4.0f);
    // Only the horizontal padding changes; the vertical one is kept so that the field stays as
    // high as the frame measured above.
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
    draw->AddRect(at, end, to_imgui(palette::grid));
    const float inner_height = ImGui::GetFrameHeight();
    // Centres the field in the cell: a frame height of 19 starts it 2.5 below the top.
    ImGui::SetCursorScreenPos(ImVec2(at.x + 4.0f, at.y + (kHeight - inner_height) * 0.5f));
    const TextFieldResponse response = unframed_text_field(id, nullptr, text, width - 8.0f);
    const ImVec2 inner_min(at.x + 3.0f, at.y + 1.0f);
    const ImVec2 inner_max(end.x - 3.0f, end.y - 1.0f);
    // IsItemActive asks about the last item, so this must stay between the text field and the
    // Dummy below. An active field shows only the active outline, even under the pointer.
    if (ImGui::IsItemActive()) draw->AddRect(inner_min, inner_max, to_imgui(palette::field_active_outline));
    else if (response.hovered) draw->AddRect(inner_min, inner_max, to_imgui(palette::field_hover_outline));
    // The field is narrower and may be lower than the cell. A Dummy of no width at the right edge
    // stretches the item line to the full cell, so the next one starts flush at end.x.
    ImGui::SetCursorScreenPos(ImVec2(end.x, at.y));
    ImGui::Dummy(ImVec2(0.0f, kHeight));
    return response;
}

void header_cell(const std::string& text, float width, float height, bool light) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + height);
    draw->AddRectFilled(at, end, light ? to_imgui(palette::white) : ImGui::GetColorU32(ImGuiCol_ChildBg));
    draw->AddRect(at, end, to_imgui(palette::grid));
    if (!text.empty()) {
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        ImGui::PushClipRect(at, end, true);
        // Each line centred on its own.
        float y = at.y + (height - size.y) * 0.5f;
        std::size_t start = 0;
        while (start <= text.size()) {
            // find gives npos on the last line, which min turns into the text's length. For
            // "ab\ncd" the lines are 0 to 2 and 3 to 5; start then becomes 6, past the length of
            // 5, and the loop ends.
            const std::size_t stop = std::min(text.find('\n', start), text.size());
            const char* b = text.c_str() + start;
            const char* e = text.c_str() + stop;
            const float w = ImGui::CalcTextSize(b, e).x;
            const ImU32 colour = light ? to_imgui(palette::black) : ImGui::GetColorU32(ImGuiCol_Text);
            draw->AddText(ImVec2(at.x + (width - w) * 0.5f, y), colour, b, e);
            y += ImGui::GetTextLineHeight();
            start = stop + 1;
        }
        ImGui::PopClipRect();
    }
    ImGui::Dummy(ImVec2(width, height));
}

bool icon_button(const char* id, const char* icon, const char* hover, bool open, bool enabled) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + kToolbarButtonSize, at.y + kToolbarButtonSize);
    // While a popup is open the button is not hoverable; a press on it still
    // counts, so one click both closes that popup and acts.
    const bool through_popup = enabled && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                               ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(at, end) &&
                               ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    // ImGui hides what follows ## but includes it in the id, so buttons with the same icon stay
    // distinct.
    const std::string label = fmt::format("{}##{}", icon, id);
    const bool clicked = button(label.c_str(), {.tone = open ? ButtonTone::On : ButtonTone::Plain,
                                                .size = ButtonSize::Icon,
                                                .enabled = enabled,
                                                .hover = hover});
    return clicked || through_popup;
}


void strong_text(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::black));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace narvo::tx_gui
