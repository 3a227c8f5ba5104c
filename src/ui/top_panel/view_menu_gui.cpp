/*
 * Draws the View buttons and the link icon by painting on the draw list over plain ImGui items.
 * view_menu walks the buttons in order, places them on one row and reports a click as the button's
 * index. Each button is coloured by the workspaces listed in its positions. The painting submits
 * no items, so the caller's hover_text still refers to the button.
 */
#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/top_panel/parts_gui.hpp"
#include "ui/top_panel/widgets_gui.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

using namespace top_panel_widgets;

namespace {

ImU32 color_of(std::size_t position) { return to_imgui(workspace_color(position)); }

// One View button: the workspaces holding the kind as colour areas, the active one outlined.
bool view_tab_button(const ViewButton& state) {
    const char* icon = state.icon.c_str();
    // All View buttons share the label "##view", so the icon supplies the unique ID; two buttons
    // with the same icon would clash.
    ImGui::PushID(icon);
    const bool clicked = button("##view", {.tone = ButtonTone::Panel, .min_width = kButtonSize.x, .height = kButtonSize.y});
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Keeps a large icon from painting over the neighbouring buttons, with 3 points of slack
    // around the frame.
    draw->PushClipRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), true);
    const ImVec2 a(min.x + 4, min.y + 3), b(max.x - 4, max.y - 3);
    const std::size_t n = state.positions.size();
    const float r = 2.0f;
    if (n == 1) {
        draw->AddRectFilled(a, b, color_of(state.positions[0]), r);
    } else if (n == 4) {
        const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
        draw->AddRectFilled(a, c, color_of(state.positions[0]), r, ImDrawFlags_RoundCornersTopLeft);
        draw->AddRectFilled(ImVec2(c.x, a.y), ImVec2(b.x, c.y), color_of(state.positions[1]), r, ImDrawFlags_RoundCornersTopRight);
        draw->AddRectFilled(ImVec2(a.x, c.y), ImVec2(c.x, b.y), color_of(state.positions[2]), r, ImDrawFlags_RoundCornersBottomLeft);
        draw->AddRectFilled(c, b, color_of(state.positions[3]), r, ImDrawFlags_RoundCornersBottomRight);
    } else if (n >= 2) {
        const float w = (b.x - a.x) / float(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float x0 = a.x + w * float(i);
            // The last strip ends exactly at b.x, so rounding leaves no gap: three strips over a
            // width of 30 span 0-10, 10-20 and 20-30. Only the outer corners are rounded.
            const float x1 = i + 1 == n ? b.x : a.x + w * float(i + 1);
            const ImDrawFlags corners = i == 0 ? ImDrawFlags_RoundCornersLeft : i + 1 == n ? ImDrawFlags_RoundCornersRight
                                                                                             : ImDrawFlags_RoundCornersNone;
            draw->AddRectFilled(ImVec2(x0, a.y), ImVec2(x1, b.y), color_of(state.positions[i]), r, corners);
        }
    }
    if (n >= 1 && state.held_in_active) draw->AddRect(a, b, to_imgui(palette::white), r, 0, 1.5f);
    // White is for text on workspace colours; with no workspace the button keeps the theme's text
    // colour.
    const ImU32 text = n >= 1 ? to_imgui(palette::white) : ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, icon);
    // Centres the icon by its measured size: between x 100 and 140, an icon 16 wide starts at (240
    // - 16) / 2 = 112.
    draw->AddText(ImGui::GetFont(), 14.0f, ImVec2((min.x + max.x - size.x) * 0.5f, (min.y + max.y - size.y) * 0.5f), text, icon);
    draw->PopClipRect();
    (void)hovered;
    return clicked;
}

}  // namespace

void view_menu(const TopPanelInputs& in, TopPanelRequests& out) {
    for (std::size_t i = 0; i < in.view_buttons.size(); ++i) {
        const ViewButton& entry = in.view_buttons[i];
        // vertical_separator already stays on the line on both sides, so SameLine is needed only
        // without it, and not before the first button.
        if (entry.separator_before) {
            vertical_separator(kButtonSize.y);
        } else if (i > 0) {
            ImGui::SameLine();
        }
        if (view_tab_button(entry)) out.open_view = i;
        hover_text(entry.hover);
    }
}

bool link_icon_button(const char* id) {
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(24, 22));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button), 3.0f);
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
    const ImU32 stroke = ImGui::GetColorU32(ImGuiCol_Text);
    const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    const float root_half = 1.0f / std::sqrt(2.0f);
    // Two equal links, shifted along the rising diagonal so that they overlap in the middle. Their
    // centres lie 5.2 points apart.
    for (const float offset : {-1.8385f, 1.8385f}) {
        const ImVec2 c(centre.x + offset, centre.y - offset);
        // Room for two half circles of 7 points each plus the closing point; a step finer than 30
        // degrees needs a larger array.
        ImVec2 points[15];
        int k = 0;
        const auto add = [&](float u, float v) {
            // Turns link coordinates by 45 degrees: u runs up to the right and v down to the
            // right. The tip (4.7, 0) lands about 3.3 right of c and 3.3 above it.
            points[k++] = ImVec2(c.x + (u + v) * root_half, c.y + (v - u) * root_half);
        };
        // Half circles of radius 2.15 around u = 2.55 and u = -2.55 make a capsule 9.4 long and
        // 4.3 wide; the polyline joins them with the straight sides.
        for (int deg = -90; deg <= 90; deg += 30) {
            const float a = float(deg) * IM_PI / 180.0f;
            add(2.55f + 2.15f * std::cos(a), 2.15f * std::sin(a));
        }
        for (int deg = 90; deg <= 270; deg += 30) {
            const float a = float(deg) * IM_PI / 180.0f;
            add(-2.55f + 2.15f * std::cos(a), 2.15f * std::sin(a));
        }
        // Repeats the first point because the polyline is drawn open, without the closed flag.
        points[k++] = points[0];
        draw->AddPolyline(points, k, stroke, ImDrawFlags_None, 1.35f);
    }
    return clicked;
}

}  // namespace narvo
