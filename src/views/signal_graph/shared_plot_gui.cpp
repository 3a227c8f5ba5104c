/*
 * Draws the plot in two halves around one SharedPlot: the first lays out the frame and builds the
 * lines, the second paints them and handles the pointer. In between, lines and owners must stay
 * index for index, since a snapped hit is traced back to its signal by that index. Value ranges
 * set by the wheel go into the graph state and shape the axis from the next frame on, because the
 * current bounds are already fixed.
 */
#include "views/signal_graph/shared_plot_gui.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <optional>

#include "plot/axis.hpp"
#include "views/signal_graph/labels.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/plots_gui.hpp"
#include "views/signal_graph/time_axis_gui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

// Passed to the frame layout by both the filled and the empty plot, so the frame does not shift
// when data appears.
constexpr float kValueAxisWidth = 75.0F;

}  // namespace

SharedPlot start_shared_plot(GraphState& state, std::span<const PlottedSignal* const> visible, plot::Rect outer,
                             plot::Bounds bounds, bool normalized) {
    SharedPlot shared;
    shared.outer = outer;
    const plot::Rect frame = plot::plot_frame_in(outer, kValueAxisWidth, graph_time_strip_height());
    shared.tr = plot::Transform{frame, bounds};
    ImGui::SetCursorScreenPos(ImVec2(outer.x0, outer.y0));
    // The button spans the axis strips as well as the frame, so the wheel counts there too; the
    // floor of 1 is needed because ImGui asserts on a zero-sized button.
    ImGui::InvisibleButton("signal_plot", ImVec2(std::max(outer.width(), 1.0F), std::max(outer.height(), 1.0F)));
    shared.item_hovered = ImGui::IsItemHovered();

    shared.storage.reserve(visible.size());
    std::size_t most_in_view = 0;
    for (const PlottedSignal* s : visible) {
        shared.storage.push_back(drawn_points(*s, bounds.x, frame.width()));
        if (shared.storage.back().empty()) continue;
        most_in_view = std::max(most_in_view, plot::points_in_range(*s->points, bounds.x));
        const bool emphasised = state.selected_key == s->key;
        plot::Line line;
        line.points = shared.storage.back();
        line.color = to_imgui(s->color);
        line.width = emphasised ? 2.6F : 1.2F;
        line.marker_radius = emphasised ? 3.8F : 2.0F;
        if (normalized) line.normalized_over = plot::normalization_range(s->value_range, *s->points);
        shared.lines.push_back(line);
        shared.owners.push_back(s);
    }
    // Settled after the loop because it depends on the signal with the most points in view; the
    // previous answer is passed in too, and all lines get the same one.
    state.markers_shown = plot::markers_visible(state.markers_shown, frame.width(), most_in_view);
    for (plot::Line& line : shared.lines) line.markers = state.markers_shown;
    return shared;
}

void finish_shared_plot(GraphState& state, const GraphPanelContext& ctx, const SharedPlot& shared, const SharedPlotAxis& axis,
                        GraphRequests& out) {
    const plot::Transform& tr = shared.tr;
    const plot::Rect& frame = tr.frame;
    const plot::Rect& outer = shared.outer;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    plot::draw_axes(draw, tr, outer, plot::AxesOptions{state.dark, true, axis.ticks, 6});
    if (!axis.title.empty()) {
        // The text runs upwards from its anchor, so half its length is added below the middle: a
        // frame from 100 to 300 and a length of 40 anchor at 220 and end at 180.
        const float length = ImGui::GetFont()->CalcTextSizeA(axis.title_size, FLT_MAX, 0.0F, axis.title.c_str()).x;
        plot::draw_upward_text(draw, axis.title_size, ImVec2(outer.x0 + 6.0F, (frame.y0 + frame.y1 + length) / 2.0F),
                               axis.title_color, axis.title);
    }
    plot::draw_lines(draw, tr, shared.lines);

    // Hover and snapping.
    std::vector<plot::SnapSeries> snaps;
    snaps.reserve(shared.lines.size());
    for (const plot::Line& line : shared.lines) snaps.push_back(plot::SnapSeries{line.points, line.normalized_over});
    const GraphPointer p = read_graph_pointer(frame, shared.item_hovered);
    std::optional<plot::SnapHit> hit;
    std::optional<double> hover_time;
    // A pointer at a time before 0 hovers nothing: no snap, no hover time.
    if (double t = tr.plot_x(p.at.x); p.hovered && t >= 0.0) {
        // Holding Alt turns snapping off, leaving the pointer's own time as the hover time.
        if (!ImGui::GetIO().KeyAlt) {
            hit = plot::find_nearest_sample(tr, snaps, t, tr.plot_y(p.at.y));
            if (hit) t = hit->time;
        }
        hover_time = t;
    }
    if (p.hovered && !state.delta_cursors_on) {
        // A hit is placed by drawn_value, which matches the axis even when normalised; raw_value
        // is kept for the label.
        const ImVec2 at = hit ? ImVec2(tr.screen_x(hit->time), tr.screen_y(hit->drawn_value)) : p.at;
        plot::draw_crosshair(draw, frame, at, to_imgui(palette::hover_line.in(state.dark)));
    }

    // The wheel over the value axis strip zooms the values, over the frame it
    // shifts them, where the layout lets it; over the time strip it zooms time.
    const plot::Rect value_strip{outer.x0, frame.y0, frame.x0, frame.y1};
    const float wheel = ImGui::GetIO().MouseWheel * 120.0F;
    if (axis.wheel_moves_values && wheel != 0.0F && shared.item_hovered) {
        if (value_strip.contains(p.at.x, p.at.y)) {
            const double at = tr.plot_y(p.at.y);
            // If the pointer maps to no finite value, the zoom centres on the middle of the range,
            // 5 for 0..10.
            const double center = std::isfinite(at) ? at : (tr.bounds.y.first + tr.bounds.y.second) / 2.0;
            state.manual_y_range = plot::zoom_range(tr.bounds.y, center, plot::wheel_zoom_factor(wheel));
        } else if (p.hovered && !state.cursors.dragging) {
            // A turn away from the user moves the range up by span x turn / height.
            state.manual_y_range = plot::pan_range(tr.bounds.y, -wheel, frame.height());
        }
    }
    time_axis_gestures(state, tr, plot::Rect{frame.x0, frame.y1, frame.x1, outer.y1}, p, shared.item_hovered, out);
    time_clicks(state, ctx, tr, p, hover_time, out);
    draw_time_overlays(draw, state, tr);

    // Assigned even when empty, whereas hover_label is only set on a hit.
    out.hover_time = hover_time;
    if (hit) {
        const PlottedSignal& s = *shared.owners[hit->series];
        const ImVec2 at(tr.screen_x(hit->time), tr.screen_y(hit->drawn_value));
        plot::draw_snap_mark(draw, at, to_imgui(s.color));
        out.hover_label = format_snap_label(s, hit->time, hit->raw_value);
        plot::draw_label_box(draw, frame, at, *out.hover_label, state.dark);
    }
}

void show_shared_plot(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                      plot::Range x, GraphRequests& out) {
    // The values the user zoomed to, until Fit; else the visible signals' values in the window, padded:
    // every frame while following live data, otherwise once, then kept through time zooms and pans.
    if (state.fit_requested) {
        // Fit discards both ranges; fit_requested itself is left set here.
        state.manual_y_range.reset();
        state.fitted_y_range.reset();
    }
    const bool live = ctx.measuring && ctx.follow;
    const auto fitted = fitted_value_range(signals.all, state.hidden_signals, x);
    if (!fitted) {
        // Dropping the range means the next values to appear are fitted afresh, even outside live
        // view.
        state.fitted_y_range.reset();
    } else if (live || !state.fitted_y_range) {
        state.fitted_y_range = plot::pad_value_range(*fitted);
    }
    plot::Range y{0.0, 1.0};
    if (state.manual_y_range) {
        y = *state.manual_y_range;
    } else if (state.fitted_y_range) {
        y = *state.fitted_y_range;
    }
    const SharedPlot shared = start_shared_plot(state, signals.visible, outer, plot::Bounds{x, y}, false);
    const plot::ValueTickText ticks = [](double position, double step) {
        return plot::format_value_tick(std::nullopt, false, position, step);
    };
    // The axis borrows ticks by address, so the lambda must outlive this call.
    finish_shared_plot(state, ctx, shared, SharedPlotAxis{&ticks, "Value", 12.0F, plot::plot_colors(state.dark).title, true}, out);
}

// Draws axes only and places no pointer item; without a remembered time window it spans 0 to 10,
// and values run 0 to 1.
void show_empty_plot(const GraphState& state, const plot::Rect& outer) {
    const plot::Rect frame = plot::plot_frame_in(outer, kValueAxisWidth, graph_time_strip_height());
    const plot::Transform tr{frame, plot::Bounds{state.x_range.value_or(TimeRange{0.0, 10.0}), {0.0, 1.0}}};
    const bool overlay = state.layout == GraphLayoutMode::OverlayEach;
    const plot::ValueTickText ticks = [overlay](double position, double step) {
        return plot::format_value_tick(std::nullopt, overlay, position, step);
    };
    plot::draw_axes(ImGui::GetWindowDrawList(), tr, outer, plot::AxesOptions{state.dark, true, &ticks, 6});
}

}  // namespace narvo
