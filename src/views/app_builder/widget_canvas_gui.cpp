/*
 * Draws the App Layout canvas inside a scrolling child window, in edit mode as tiles and outlines
 * and in runtime mode as live widgets. Widget positions are stored relative to the canvas corner,
 * and adding the scrolled screen position of that corner turns them into screen coordinates. Each
 * frame measures the canvas and its visible part first, then handles edit input, then paints the
 * background and finally the widgets. Clicks on running widgets leave as requests in the state's
 * pending queue.
 */
#include "app_builder/editor_layout.hpp"
#include "app_builder/selection.hpp"
#include "views/app_builder/canvas_input.hpp"
#include "views/app_builder/drawing.hpp"
#include "views/app_builder/parts.hpp"
#include "views/app_builder/widget_drawing.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/metrics.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

constexpr ImU32 kCanvasAccent = to_imgui(palette::builder_layout_accent);

// Runtime mode: each widget as the operator sees it, in a child area at its
// rectangle cut to the visible canvas; a click queues the widget's trigger.
void draw_running_widgets(GuiAppWorkspaceState& state, ImVec2 origin, ImVec2 visible_min, ImVec2 visible_max,
                          std::optional<std::uint64_t> scroll_to) {
    // Clicks are gathered during the loop and queued after it, in widget order, so the drawing
    // pass itself adds no requests.
    std::vector<std::uint64_t> clicked;
    for (std::size_t index = 0; index < state.widgets.size(); ++index) {
        GuiWidget& widget = state.widgets[index];
        const ImVec2 min(origin.x + widget.position[0], origin.y + widget.position[1]);
        const ImVec2 max(min.x + widget.size[0], min.y + widget.size[1]);
        // Scrolling comes before the size test, so a widget without an area can still be scrolled
        // to.
        if (scroll_to == widget.id) scroll_gui_item_into_view(min, max);
        // Written as a negated comparison so that NaN is skipped too. A zero or negative size must
        // not reach BeginChild, which reads it as a share of the remaining space.
        if (!(widget.size[0] > 0.0F) || !(widget.size[1] > 0.0F)) continue;
        ImGui::SetCursorScreenPos(min);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imgui(palette::transparent));
        // Clips the child against the visible canvas from outside. The same clip is pushed again
        // inside, because the child has its own draw list and clip stack.
        ImGui::PushClipRect(visible_min, visible_max, true);
        // The index is part of the id, so two widgets that carry the same id still get separate
        // child windows.
        if (ImGui::BeginChild(fmt::format("##gui_running_{}_{}", index, widget.id).c_str(), ImVec2(widget.size[0], widget.size[1]),
                              false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
            ImGui::PushClipRect(visible_min, visible_max, true);
            if (draw_gui_widget(widget)) clicked.push_back(widget.id);
            ImGui::PopClipRect();
        }
        // ImGui needs EndChild even when BeginChild returned false, so it stands outside the
        // condition.
        ImGui::EndChild();
        ImGui::PopClipRect();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    for (const std::uint64_t id : clicked) state.pending_requests.push_back(GuiWidgetClickRequest{id});
}

}  // namespace

// Takes screen coordinates and scrolls the current window, so it must be called while the canvas
// child is current. It moves just far enough to show the rectangle and leaves the scroll alone
// when that is already in view.
void scroll_gui_item_into_view(ImVec2 min, ImVec2 max) {
    ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), ImRect(min, max), ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
}

void show_gui_widget_canvas_area(GuiAppWorkspaceState& state, float width, float height, const ViewUiMetrics& metrics) {
    ImGui::TextUnformatted("App Layout");
    if (!state.is_preview) {
        ImGui::SameLine();
        ImGui::TextColored(to_imgui_vec4(palette::builder_hint_text),
                           "Drag widgets here; double-click one to edit its appearance");
    }
    // What is left below the heading line: 400 high with a 27 high heading row gives 373. The
    // minimum of 1 keeps ImGui from reading zero or less as "use the remaining space".
    const float area = std::max(height - ImGui::GetFrameHeightWithSpacing(), 1.0F);
    const GuiVec2 canvas = gui_widget_canvas_size(width, area);
    ImGui::BeginChild("gui_widget_canvas_scroll", ImVec2(width, area), false, ImGuiWindowFlags_HorizontalScrollbar);
    // This position already includes the scroll: scrolled 120 to the right, origin.x is 120
    // smaller, and everything placed from it moves along.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end(origin.x + canvas[0], origin.y + canvas[1]);
    // Gives the child its full content size for the scrollbars and is the item that takes the
    // mouse. The marquee test below asks about the last item, so an item added in between in edit
    // mode would change its answer.
    ImGui::InvisibleButton("gui_widget_canvas", ImVec2(canvas[0], canvas[1]));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 clip_min = draw->GetClipRectMin();
    const ImVec2 clip_max = draw->GetClipRectMax();
    const ImVec2 visible_min(std::max(clip_min.x, origin.x), std::max(clip_min.y, origin.y));
    const ImVec2 visible_max(std::min(clip_max.x, end.x), std::min(clip_max.y, end.y));
    // Stored relative to the canvas, not the screen: a clip starting at 50 with the origin at -70
    // gives a left edge of 120.
    state.widget_canvas_view = GuiArea{visible_min.x - origin.x, visible_min.y - origin.y, visible_max.x - origin.x,
                                       visible_max.y - origin.y};
    // Runs before the painting, so changes made by the input show in the same frame.
    if (!state.is_preview) handle_gui_canvas_input(state, GuiCanvas::Layout, origin, canvas);
    draw_gui_canvas_chrome(draw, origin, end, visible_min, visible_max, gui_paint_color(state.app_style.background_color), kCanvasAccent,
                           metrics);
    if (!state.is_preview) {
        draw_gui_text_at(draw, 14.0F, ImVec2(origin.x + 14.0F, origin.y + 12.0F), {0, 0}, to_imgui(palette::builder_layout_title), state.title);
        drop_gui_palette_item(state, GuiArea{visible_min.x, visible_min.y, visible_max.x, visible_max.y}, GuiVec2{origin.x, origin.y},
                              false);
    }
    // A scroll request is used once: it is cleared here even when no widget has that id.
    const std::optional<std::uint64_t> scroll_to = std::exchange(state.scroll_to_widget, std::nullopt);
    const auto rect_of = [&](const GuiWidget& widget) {
        const ImVec2 min(origin.x + widget.position[0], origin.y + widget.position[1]);
        return std::pair(min, ImVec2(min.x + widget.size[0], min.y + widget.size[1]));
    };
    if (state.is_preview) {
        draw_running_widgets(state, origin, visible_min, visible_max, scroll_to);
        ImGui::EndChild();
        return;
    }
    // Shapes and lines go first, so their outlines lie beneath the tiles whatever their place in
    // the list.
    for (const GuiWidget& widget : state.widgets) {
        if (!std::holds_alternative<GuiShape>(widget.kind) && !std::holds_alternative<GuiLine>(widget.kind)) continue;
        const auto [min, max] = rect_of(widget);
        draw_gui_widget_outline(draw, min, max, widget, is_gui_widget_selected(state, widget.id));
    }
    for (const GuiWidget& widget : state.widgets) {
        const auto [min, max] = rect_of(widget);
        // Tested before shapes and lines are skipped, so this pass scrolls to them as well.
        if (scroll_to == widget.id) scroll_gui_item_into_view(min, max);
        if (std::holds_alternative<GuiShape>(widget.kind) || std::holds_alternative<GuiLine>(widget.kind)) continue;
        // A tile wholly outside the visible canvas is not drawn (the margin holds its badge and outline).
        constexpr float kTileMargin = 24.0F;
        // With the visible area starting at 100, a tile ending at 70 is skipped (94 is less than
        // 100) and one ending at 80 is drawn (104).
        if (max.x + kTileMargin < visible_min.x || min.x - kTileMargin > visible_max.x || max.y + kTileMargin < visible_min.y ||
            min.y - kTileMargin > visible_max.y)
            continue;
        draw_gui_widget_tile(draw, min, max, widget, is_gui_widget_selected(state, widget.id));
    }
    if (state.widget_marquee_start && ImGui::IsItemActive()) {
        // The start is kept in canvas coordinates, so that corner stays on the same spot of the
        // canvas while it scrolls; the other corner follows the mouse on the screen.
        const GuiVec2 start = *state.widget_marquee_start;
        draw_gui_marquee(draw, ImVec2(origin.x + start[0], origin.y + start[1]), ImGui::GetIO().MousePos);
    }
    ImGui::EndChild();
}

}  // namespace narvo
