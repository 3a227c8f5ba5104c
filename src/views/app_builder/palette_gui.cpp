/*
 * Draws the toolbox with its widget and block buttons, or a narrow button that opens it again, and
 * carries dragged items to a canvas. A click creates the item at once without a position. A drag
 * only notes the kind in the workspace state, on each frame it lasts; a canvas then calls
 * drop_gui_palette_item, which acts when the mouse button is released. Preview mode keeps the
 * buttons visible but they create nothing and start no drag.
 */
#include "app_builder/editor_layout.hpp"
#include "app_builder/factory.hpp"
#include "views/app_builder/drawing.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/metrics.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

struct PaletteItem {
    const char* label;
    GuiPaletteKind kind;
    const char* description;
};

// The order here is the order on screen, filled row by row in two columns: Label and Metric share
// the first row, and Line and Shape end up in the fifth and sixth.
constexpr PaletteItem kWidgetItems[] = {
    {"Label", GuiPaletteKind::Label, "Static text"},
    {"Metric", GuiPaletteKind::Metric, "Compact numeric value"},
    {"Textbox", GuiPaletteKind::Textbox, "Input or output text"},
    {"Toggle", GuiPaletteKind::Toggle, "On/off control"},
    {"Button", GuiPaletteKind::Button, "Clickable control"},
    {"Status", GuiPaletteKind::StatusLight, "Pass/fail status lamp"},
    {"Gauge", GuiPaletteKind::Gauge, "Signal gauge"},
    {"Table", GuiPaletteKind::ResultTable, "Bounded runtime data table"},
    {"Progress", GuiPaletteKind::Progress, "Inspection progress bar"},
    {"Line", GuiPaletteKind::Line, "Stroke with optional edge"},
    {"Shape", GuiPaletteKind::Shape, "Outline-only shape"},
};

constexpr PaletteItem kBlockItems[] = {
    {"Click", GuiPaletteKind::OnWidgetClick, "Run when selected widget is clicked"},
    {"Timer", GuiPaletteKind::Timer, "Run on a fixed period"},
    {"Frame", GuiPaletteKind::OnFrameReceived, "Run when a CAN frame is received"},
    {"Set", GuiPaletteKind::Set, "Update a widget output"},
    {"Action", GuiPaletteKind::Action, "Run a command or script"},
    {"Condition", GuiPaletteKind::Condition, "Choose Yes/No by comparing values"},
    {"Variable", GuiPaletteKind::Variable, "Calculate a reusable value"},
    {"Startup", GuiPaletteKind::OnAppStart, "Run when the package starts"},
    {"End", GuiPaletteKind::End, "Finish this flow"},
};

void show_group(GuiAppWorkspaceState& state, const ViewUiMetrics& metrics, float width, float height, const char* title,
                std::span<const PaletteItem> items) {
    ImGui::BeginChild(title, ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextUnformatted(title);
    const float spacing = metrics.item_spacing;
    // Two equal columns after a reserve of 8 and the gap between them: 216 available with a
    // spacing of 8 gives 100 each. Below the floor of 64 the buttons stop shrinking and may run
    // past the edge.
    const float button_width = std::max((ImGui::GetContentRegionAvail().x - 8.0F - spacing) / 2.0F, 64.0F);
    const float button_height = std::max(metrics.table_row_height, 20.0F);
    ImGui::Indent(4.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PaletteItem& item = items[i];
        if (i % 2 == 1) ImGui::SameLine();
        // A release back on the button after a drag is no click.
        const bool clicked = button(item.label, given_panel_button(button_width, button_height)) &&
                             !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
        // Comes before the preview check, so the hint shows in preview as well.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", fmt::format("{}\nClick to add, or drag onto the matching canvas", item.description).c_str());
        if (state.is_preview) continue;
        if (clicked) create_gui_item(state, item.kind);
        else if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) state.dragged_palette_kind = item.kind;
    }
    ImGui::PopStyleVar();
    ImGui::Unindent(4.0F);
    ImGui::EndChild();
}

}  // namespace

void show_gui_palette_panel(GuiAppWorkspaceState& state, const ViewUiMetrics& metrics, float height) {
    const float width = gui_palette_width(state.palette_expanded, metrics.side_panel_width);
    ImGui::BeginChild("gui_palette", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
    if (!state.palette_expanded) {
        // "Tool" over "box", a point larger than the body text.
        if (button("##gui_palette_expand", given_panel_button(56, 44))) state.palette_expanded = true;
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const float size = ImGui::GetFontSize() + 1.0F;
        const ImVec2 middle((min.x + max.x) / 2.0F, (min.y + max.y) / 2.0F);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw_gui_text_at(draw, size, middle, ImVec2(0.5F, 1.0F), ImGui::GetColorU32(ImGuiCol_Text), "Tool");
        draw_gui_text_at(draw, size, middle, ImVec2(0.5F, 0.0F), ImGui::GetColorU32(ImGuiCol_Text), "box");
        // The early return needs its own EndChild, since ImGui wants one for each BeginChild.
        ImGui::EndChild();
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Toolbox");
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - 24.0F, 0.0F));
    if (button("‹", given_panel_button(24, 24))) state.palette_expanded = false;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Collapse tools");
    ImGui::Separator();
    // Asked for after the heading and the separator, so the two groups share only the height that
    // is left.
    const float group = gui_palette_group_height(ImGui::GetContentRegionAvail().y, metrics.item_spacing);
    const float column = ImGui::GetContentRegionAvail().x;
    show_group(state, metrics, column, std::max(group, 1.0F), "*App Layout Items", kWidgetItems);
    ImGui::Dummy(ImVec2(1.0F, std::max(metrics.item_spacing, 2.0F) - ImGui::GetStyle().ItemSpacing.y));
    show_group(state, metrics, column, std::max(group, 1.0F), "*Logic Flow Items", kBlockItems);
    ImGui::EndChild();
}

// The visible area and the origin are both in screen coordinates, the area as left, top, right,
// bottom. logic_canvas tells which canvas is asking.
void drop_gui_palette_item(GuiAppWorkspaceState& state, const GuiArea& visible, GuiVec2 origin, bool logic_canvas) {
    if (!ImGui::IsMouseReleased(ImGuiMouseButton_Left) || !state.dragged_palette_kind) return;
    const GuiPaletteKind kind = *state.dragged_palette_kind;
    // Cleared first, so a release with no valid mouse position, or over the wrong canvas, simply
    // ends the drag. A release outside this canvas puts the kind back, which lets another canvas
    // asked later in the same frame still take it.
    state.dragged_palette_kind.reset();
    if (!ImGui::IsMousePosValid()) return;
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (pointer.x < visible[0] || pointer.x > visible[2] || pointer.y < visible[1] || pointer.y > visible[3]) {
        state.dragged_palette_kind = kind;
        return;
    }
    // Equal values mean a mismatch: a widget kind over the logic canvas, or a block kind over the
    // other one.
    if (is_widget_palette_kind(kind) == logic_canvas) return;
    // Turns the pointer into a canvas position: a pointer at x = 350 over an origin scrolled to
    // -100 gives 450. The floor of 0 keeps the item from starting left of or above the canvas.
    create_gui_item(state, kind, GuiVec2{std::max(pointer.x - origin[0], 0.0F), std::max(pointer.y - origin[1], 0.0F)});
}

}  // namespace narvo
