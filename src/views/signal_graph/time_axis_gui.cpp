/*
 * Handles the mouse and the overlays along a graph's time axis. read_graph_pointer condenses the
 * frame's mouse state into one record, which time_axis_gestures turns into a new time range and
 * time_clicks into markers, bookmarks or cursor moves. Changes that belong to the graph go into
 * its state, while those that concern the window go into the requests.
 */
#include "views/signal_graph/time_axis_gui.hpp"

#include <cmath>

#include "plot/draw_gui.hpp"
#include "views/signal_graph/bookmarks.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

// How far (squared, in points) a press may move and still be a click.
constexpr float kClickSlopSquared = 4.0F * 4.0F;

}  // namespace

float graph_time_strip_height() { return 2.0F * ImGui::GetFontSize() + 12.0F; }

GraphPointer read_graph_pointer(const plot::Rect& frame, bool item_hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    GraphPointer p;
    p.at = io.MousePos;
    p.hovered = item_hovered && frame.contains(p.at.x, p.at.y);
    const ImVec2 pressed_at = io.MouseClickedPos[0];
    // The last press position stays known while the button is held, so a drag is judged by where
    // it began, even if the pointer has since left the frame.
    const bool press_in_frame = item_hovered && frame.contains(pressed_at.x, pressed_at.y);
    // A release within 4 points of its press is a click; a press that went further pans.
    const float dx = p.at.x - pressed_at.x;
    const float dy = p.at.y - pressed_at.y;
    // Both distances are squared, which saves a root: a move of (3, 2) gives 13 and is a click,
    // while (4, 1) gives 17 and is not.
    p.clicked = p.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && dx * dx + dy * dy <= kClickSlopSquared;
    p.double_clicked = p.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    p.delta = io.MouseDelta;
    // The largest distance since the press is tested, so a pan goes on when the pointer comes back
    // near its starting point.
    p.dragging = press_in_frame && ImGui::IsMouseDown(ImGuiMouseButton_Left) && (p.delta.x != 0.0F || p.delta.y != 0.0F) &&
                 io.MouseDragMaxDistanceSqr[0] > kClickSlopSquared;
    return p;
}

void time_axis_gestures(GraphState& state, const plot::Transform& tr, const plot::Rect& time_strip, const GraphPointer& p,
                        bool item_hovered, GraphRequests& out) {
    const ImGuiIO& io = ImGui::GetIO();
    // Starts from the bounds now drawn, so a gesture also works while `x_range` is still empty.
    plot::Range x = tr.bounds.x;
    bool changed = false;
    const float wheel = io.MouseWheel * 120.0F;
    const bool over_time_strip = item_hovered && time_strip.contains(p.at.x, p.at.y);
    if (wheel != 0.0F && over_time_strip) {
        const double center = tr.plot_x(p.at.x);
        // If the pointer maps to no finite time, the zoom keeps the middle of the range in place.
        x = plot::zoom_range(x, std::isfinite(center) ? center : (x.first + x.second) / 2.0, plot::wheel_zoom_factor(wheel));
        changed = true;
    }
    const ImVec2 pressed_at = io.MouseClickedPos[0];
    // Testing the press position keeps the zoom going when the pointer leaves the strip. This
    // branch comes before panning, so one drag never does both.
    if (!state.delta_cursors_on && item_hovered && time_strip.contains(pressed_at.x, pressed_at.y) &&
        ImGui::IsMouseDown(ImGuiMouseButton_Left) && (p.delta.x != 0.0F || p.delta.y != 0.0F)) {
        // The axis with the larger movement decides, and a tie goes to the vertical one. Moving
        // right by 6 or up by 6 both pass 6 to drag_zoom_factor.
        const float c = std::abs(p.delta.y) < std::abs(p.delta.x) ? -p.delta.x : p.delta.y;
        x = plot::zoom_range(x, tr.plot_x(p.at.x), plot::drag_zoom_factor(-c));
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        changed = true;
    } else if (p.dragging && !state.cursors.dragging && !(state.delta_cursors_on && state.cursors.dragging)) {
        x = plot::pan_range(x, p.delta.x, tr.frame.width());
        changed = true;
    }
    // A range that is not finite or has no width is dropped, and the graph keeps its previous one.
    // show_signal_graph_tab ends follow on `view_changed` during a measurement.
    if (changed && std::isfinite(x.first) && std::isfinite(x.second) && x.first < x.second) {
        state.x_range = x;
        out.view_changed = true;
    }
}

void time_clicks(GraphState& state, const GraphPanelContext& ctx, const plot::Transform& tr, const GraphPointer& p,
                 std::optional<double> hover_time, GraphRequests& out) {
    if (state.delta_cursors_on) {
        plot::CursorPointer cursor{p.hovered,
                                   hover_time,
                                   p.at.x,
                                   p.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left),
                                   ImGui::IsMouseDown(ImGuiMouseButton_Left),
                                   ImGui::IsMouseReleased(ImGuiMouseButton_Left),
                                   p.clicked};
        const bool near = plot::handle_delta_cursors(tr, cursor, state.cursors);
        if (near || state.cursors.dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // With delta cursors on, clicks belong to the cursors alone and set neither the log marker
        // nor a bookmark.
        return;
    }
    if (!hover_time || *hover_time < 0.0) return;
    if (p.clicked) {
        out.log_time = *hover_time;
        state.linked_time_marker = *hover_time;
    }
    // ImGui reports a double click on the second press and `clicked` on a release, so the first
    // click of the pair has already moved the marker when the bookmark is added.
    if (p.double_clicked) add_graph_bookmark(state.bookmarks, ctx.frames, *hover_time);
}

void draw_time_overlays(ImDrawList* draw, const GraphState& state, const plot::Transform& tr) {
    // Drawn first so that the marker lines lie on top of the band.
    if (state.range_band) plot::draw_range_band(draw, tr, state.range_band->first, state.range_band->second);
    if (state.linked_time_marker) {
        plot::draw_time_marker(draw, tr, *state.linked_time_marker, to_imgui(palette::log_marker), 1.5F, "Log");
    }
    if (state.delta_cursors_on) {
        if (state.cursors.t1) plot::draw_time_marker(draw, tr, *state.cursors.t1, to_imgui(palette::cursor_t1), 1.5F, "T1");
        if (state.cursors.t2) plot::draw_time_marker(draw, tr, *state.cursors.t2, to_imgui(palette::cursor_t2), 1.5F, "T2");
    }
}

std::vector<plot::Point> drawn_points(const PlottedSignal& s, plot::Range x, float width) {
    // Uses the signal's `drawing` series, not the `points` that the value tiles read; without one,
    // nothing is drawn.
    if (s.drawing == nullptr) return {};
    return plot::window_points_for_width(*s.drawing, x.first, x.second, width);
}

}  // namespace narvo
