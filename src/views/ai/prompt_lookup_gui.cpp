/*
 * Draws the lookup popup as an ImGui window of its own and reports the row clicked. The panel,
 * header and rows are painted straight into the window's draw list at screen positions, and each
 * row then gets a hit area over its rectangle. The rectangle and the highlighted row come from the
 * caller, which also applies the pick. Rows are placed with the same metrics that
 * lookup_popup_rect used for the height, so both calls need the same AiPromptMetrics.
 */
#include "views/ai/prompt_lookup_gui.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "widgets/font_face.hpp"
#include "widgets/front_panel.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

std::optional<std::size_t> show_lookup_popup(const LookupRect& rect, const std::vector<LookupCandidate>& rows,
                                             std::size_t highlighted, LookupKind kind, const AiPromptMetrics& m) {
    ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
    ImGui::SetNextWindowSize(ImVec2(rect.right - rect.left, rect.bottom - rect.top));
    // Begin reads these, so they are pushed before it. The window's own background and border are
    // hidden because the rounded panel below is drawn in their place.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    // Appearing must not take the focus from the editor, where the user is still typing the query.
    // Arrow keys reach the popup through step_lookup, so ImGui's own navigation is off.
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin("##ai_lookup_popup", nullptr, kFlags);
    keep_panel_in_front();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const ImVec2 min(rect.left, rect.top);
    const ImVec2 max(rect.right, rect.bottom);
    const ImU32 border = IM_COL32(m.lookup_popup_border_gray, m.lookup_popup_border_gray, m.lookup_popup_border_gray, 255);
    draw->AddRectFilled(min, max, to_imgui(palette::frame_fill), m.lookup_popup_corner_radius);
    draw->AddRect(min, max, border, m.lookup_popup_corner_radius, 0, 1.0f);

    const float inner_left = rect.left + m.lookup_popup_inner_margin;
    const float inner_top = rect.top + m.lookup_popup_inner_margin;
    const char* header = kind == LookupKind::Message ? "#m" : "#s";
    draw->AddText(font, m.lookup_popup_header_font_size, ImVec2(inner_left, inner_top), to_imgui(palette::lookup_header_text), header);
    draw->AddText(font, m.lookup_popup_header_font_size, ImVec2(inner_left + m.lookup_popup_header_detail_offset_x, inner_top),
                  dimmed_text_colour(), "quick search");

    const float row_height = lookup_row_height(m);
    const float row_width = std::max(m.lookup_popup_min_inner_width, rect.right - rect.left - 2 * m.lookup_popup_inner_margin);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LookupCandidate& row = rows[i];
        // With an inner margin of 6, a header of 18 and rows of 33, row 2 starts 6 + 18 + 66 = 90
        // below the panel's top.
        const float top = inner_top + m.lookup_popup_header_height + static_cast<float>(i) * row_height;
        const ImVec2 row_min(inner_left, top);
        const ImVec2 row_max(inner_left + row_width, top + row_height);
        if (i == highlighted) draw->AddRectFilled(row_min, row_max, to_imgui(palette::lookup_highlight_fill), m.lookup_popup_row_rounding);
        const float x = inner_left + m.lookup_popup_text_offset_x;
        draw->AddText(font, m.lookup_popup_title_font_size, ImVec2(x, top + m.lookup_popup_title_offset_y), text,
                      row.title.c_str());
        draw->AddText(font, m.lookup_popup_detail_font_size, ImVec2(x, top + m.lookup_popup_detail_offset_y),
                      dimmed_text_colour(), row.detail.c_str());
        const ImGuiID id = ImGui::GetID(row.title.c_str());
        const ImRect bounds(row_min, row_max);
        // ItemAdd gives false for a row clipped out of view, which needs no hit test; its drawing
        // is already done.
        if (!ImGui::ItemAdd(bounds, id)) continue;
        bool hovered = false;
        bool held = false;
        // The press itself counts, not the release: a click takes the focus from the editor, and
        // without it the prompt bar no longer draws the popup in the next frame, so a release
        // would come too late.
        if (ImGui::ButtonBehavior(bounds, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick)) clicked = i;
    }
    // ImGui wants End for every Begin, whatever Begin returned, and the pops must match the two
    // style variables and one colour pushed above.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    return clicked;
}

}  // namespace narvo
