/*
 * Draws the bar in immediate mode and applies input to the app while drawing. One pass goes from
 * left to right: label, tabs, add button, remove button, then the remove prompt if it is open.
 * Clicks on tabs write the active and renaming indexes directly, while adding, removing and ending
 * a rename go through the WorkspaceList functions. The list changes size only after the tab loop,
 * so the indexes used for drawing tabs stay valid throughout it.
 */
#include "app/workspaces_bar_gui.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/workspaces_bar.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

// Scales red, green and blue by 1.18, rounds by adding 0.5 before the cut to an integer, and caps
// at 255: 100 becomes 118, 230 becomes 255. The alpha of the input is dropped and the result is
// opaque.
ImU32 brighten(ImU32 c) {
    const auto channel = [&](int shift) {
        const float v = float((c >> shift) & 0xFF) * 1.18f + 0.5f;
        return ImU32(std::min(255.0f, v));
    };
    return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 255);
}

// An invisible button of the tab's size takes the input, then the tab is painted over the same
// rectangle through the draw list. Input comes first, so a click already shows the tab as active
// in the same frame.
void draw_tab(AnalyzerApp& app, std::size_t index, const TopPanelUiMetrics& m, float width) {
    const ImVec2 size(width, m.workspace_button_height);
    // The button label is the same for all tabs, so the index on the ID stack is what tells them
    // apart.
    ImGui::PushID(int(index));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##workspace_tab", size);
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) app.active_workspace_index = index;
    // The rename field appears with the next frame, since workspace_bar has already chosen to draw
    // a tab for this index. The first click of the pair has made the workspace active by then.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) app.renaming_workspace = index;
    ImGui::PopID();

    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = to_imgui(workspace_color(index));
    const bool active = index == app.active_workspace_index;
    // The active tab is a filled rectangle in the workspace's colour with a lighter one inset by 2
    // px on each side, which leaves a coloured rim. Other tabs show that colour in their dot
    // alone.
    if (active) {
        draw->AddRectFilled(min, max, hovered ? brighten(colour) : colour, m.corner_radius);
        const ImVec2 inner_min(min.x + 2, min.y + 2), inner_max(max.x - 2, max.y - 2);
        // The inner corners are a little tighter to follow the rim: a radius of 4 gives 2.5, and
        // one below 1.5 gives 0 instead of a negative value.
        const float inner_radius = std::max(m.corner_radius - 1.5f, 0.0f);
        draw->AddRectFilled(inner_min, inner_max, to_imgui(hovered ? palette::active_workspace_hover_fill : palette::white),
                            inner_radius);
        if (hovered) {
            draw->AddRect(inner_min, inner_max, to_imgui(palette::active_workspace_hover_outline), inner_radius, 0, 1.5f);
        }
    } else {
        draw->AddRectFilled(min, max, to_imgui(hovered ? palette::workspace_tab_hover_fill : palette::workspace_tab_fill),
                            m.corner_radius);
        draw->AddRect(min, max, to_imgui(hovered ? palette::outline : palette::workspace_tab_outline), m.corner_radius, 0,
                      hovered ? 2.0f : 1.0f);
    }
    const float centre_y = (min.y + max.y) * 0.5f;
    draw->AddCircleFilled(ImVec2(min.x + 10, centre_y), 4.0f, colour);
    const ImU32 text = to_imgui(active ? palette::black : hovered ? palette::white : palette::workspace_label);
    const std::string& name = app.workspaces[index].name;
    // A long name is cut at the tab's edge, never drawn over its neighbours.
    draw->PushClipRect(ImVec2(min.x + 22, min.y), ImVec2(max.x - 4, max.y), true);
    // The text starts at 22 px, clear of the dot, which covers 6 to 14 px from the tab's left
    // edge.
    draw->AddText(ImGui::GetFont(), m.label_font_size, ImVec2(min.x + 22, centre_y - m.label_font_size * 0.5f), text,
                  name.c_str());
    draw->PopClipRect();
}

// Typing goes straight into the stored name, so there is no old text to return to. Committing
// trims the result and replaces a blank name.
void draw_rename_field(AnalyzerApp& app, std::size_t index, float width) {
    std::string& name = app.workspaces[index].name;
    ImGui::PushID(int(index));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::black));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, to_imgui(palette::white));
    // The request applies to the next widget, so it must stand before the field. It is skipped
    // while some item is active, so a field that holds the keyboard is not given the focus again
    // in each frame.
    if (!ImGui::IsAnyItemActive() || ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    // Edits the name in place, however long it is.
    text_field("##rename", "", name, width);
    // IsItemDeactivated asks about the item submitted last, so no other widget may come between
    // the field and this test. Clicking elsewhere therefore ends the rename just as Enter does.
    const bool commit = ImGui::IsItemDeactivated() || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    ImGui::PopID();
    // Runs after the style and ID stacks are restored. It clears the renaming index, so the next
    // frame draws a normal tab here again.
    if (commit) commit_workspace_rename(app.workspace_list());
}

}  // namespace

void workspace_bar(AnalyzerApp& app, const ImRect& area) {
    const TopPanelUiMetrics& m = app.ui_tuning.top_panel;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(area.Min, area.Max, ImGui::GetColorU32(ImGuiCol_WindowBg));

    // Sets the gap that the plain SameLine() calls below use, and it must match the group_gap
    // counted in the tab width.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.group_gap, 0));
    // Centres the buttons vertically in the bar; if they are taller than the bar, they start at
    // its top edge.
    const float item_y = area.Min.y + std::max(0.0f, (m.workspace_bar_height - m.workspace_button_height) / 2);
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x + m.group_gap, item_y));

    const ImVec2 label_size = ImGui::GetFont()->CalcTextSizeA(m.label_font_size, FLT_MAX, 0.0f, "Workspaces");
    const ImVec2 label_pos = ImGui::GetCursorScreenPos();
    draw->AddText(ImGui::GetFont(), m.label_font_size,
                  ImVec2(label_pos.x, label_pos.y + (m.workspace_button_height - label_size.y) * 0.5f),
                  to_imgui(palette::workspace_label), "Workspaces");
    // Text added through the draw list does not move the layout cursor, so an empty item of the
    // same width reserves the place.
    ImGui::Dummy(ImVec2(label_size.x, m.workspace_button_height));
    // Takes 13 px in all: 6 px, a line item 1 px wide, and 6 px again. The trailing SameLine keeps
    // the next item in the row.
    const auto separator = [&] {
        ImGui::SameLine(0, 6);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        draw->AddLine(ImVec2(p.x, p.y + 2), ImVec2(p.x, p.y + m.workspace_button_height - 2), ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::Dummy(ImVec2(1, m.workspace_button_height));
        ImGui::SameLine(0, 6);
    };
    separator();

    // The tabs share what the label and the two buttons leave, so that a
    // narrow window still holds all of them.
    const float buttons_width = 22 + 24 + 6 + 1 + 6 + 3 * m.group_gap;
    const float left = ImGui::GetCursorScreenPos().x;
    // Counts at least one, so an empty list does not divide by zero.
    const float count = float(std::max<std::size_t>(app.workspaces.size(), 1));
    const float room = area.Max.x - left - buttons_width - m.group_gap;
    // The gap after each tab comes out of its share: 600 px of room for four tabs with a gap of 6
    // gives 144 px, before the limits apply. The clamp needs workspace_button_width to be at least
    // 36.
    const float tab_width = std::clamp(room / count - m.group_gap, 36.0f, m.workspace_button_width);
    for (std::size_t i = 0; i < app.workspaces.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // False when no rename is running, because an empty optional equals no index.
        if (app.renaming_workspace == i) {
            draw_rename_field(app, i, tab_width);
        } else {
            draw_tab(app, i, m, tab_width);
        }
    }
    separator();

    const bool can_add = app.workspaces.size() < kMaxWorkspaces;
    if (button("+", {.tone = ButtonTone::Panel,
                     .min_width = 22,
                     .height = m.workspace_button_height,
                     .corner_radius = m.corner_radius,
                     .enabled = can_add,
                     .hover = can_add ? "Add Workspace" : "Maximum 8 workspaces"})) {
        // The tabs of this frame are already drawn, so the new one shows from the next frame on.
        add_workspace(app.workspace_list());
    }
    ImGui::SameLine();
    // The popup is looked up by its name within the current ID scope, so this query, OpenPopup and
    // BeginPopup must stay at the same level of the ID stack.
    const bool prompt_open = ImGui::IsPopupOpen("##remove_workspace");
    const char* remove_hover = prompt_open                  ? "Confirm or cancel the current remove prompt"
                               : app.workspaces.size() < 2 ? "At least one workspace is required"
                                                           : "Remove active workspace";
    if (button("🗑", {.tone = ButtonTone::Panel,
                      .min_width = 24,
                      .height = m.workspace_button_height,
                      .corner_radius = m.corner_radius,
                      .enabled = app.workspaces.size() > 1 && !prompt_open,
                      .hover = remove_hover})) {
        const ImVec2 button_max = ImGui::GetItemRectMax();
        const ImVec2 button_min = ImGui::GetItemRectMin();
        const ImVec2 screen = ImGui::GetMainViewport()->Size;
        // Places the prompt up and to the left of the button, then keeps it 4 px inside the
        // screen's left and top edges. A button ending at x 1000 with its top at y 10 gives (750,
        // -82), which becomes (750, 4) on a screen 1280 px wide. The inner max keeps the upper
        // limit from falling below 4 on a tiny screen.
        ImVec2 pos(button_max.x - 250, button_min.y - 92);
        pos.x = std::clamp(pos.x, 4.0f, std::max(4.0f, screen.x - 254));
        pos.y = std::clamp(pos.y, 4.0f, std::max(4.0f, screen.y - 90));
        // Holds for the next window begun, which is the popup below, and is set only on the click
        // that opens it.
        ImGui::SetNextWindowPos(pos);
        ImGui::OpenPopup("##remove_workspace");
    }
    // Restored before the popup begins, so its contents use the normal item spacing.
    ImGui::PopStyleVar();

    if (ImGui::BeginPopup("##remove_workspace")) {
        ImGui::Dummy(ImVec2(230, 0));
        ImGui::TextUnformatted("Remove this Workspace?");
        if (app.active_workspace_index < app.workspaces.size()) {
            ImGui::TextDisabled("%s", app.active_workspace().name.c_str());
        }
        if (button("Remove", kPanelButton)) {
            // Removes the workspace that is active at the moment of the click. The prompt closes
            // even if the call refuses because one workspace is left.
            remove_active_workspace(app.workspace_list());
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (button("Cancel", kPanelButton)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace narvo
