#include "views/signal_graph/plots_gui.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "plot/axis.hpp"
#include "plot/draw_gui.hpp"
#include "views/signal_graph/labels.hpp"
#include "views/signal_graph/lanes.hpp"
#include "views/signal_graph/time_axis_gui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

void show_stacked_lanes(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                        plot::Range x, GraphRequests& out) {
    const LaneLayout layout = lay_out_lanes(outer, signals.visible.size(), graph_time_strip_height(), ctx.metrics);
    ImGui::SetCursorScreenPos(ImVec2(outer.x0, outer.y0));
    ImGui::InvisibleButton("signal_stacked_plot", ImVec2(std::max(outer.width(), 1.0F), std::max(outer.height(), 1.0F)));
    const bool item_hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(outer.x0, outer.y0), ImVec2(outer.x1, outer.y1), plot::plot_colors(state.dark).background);

    const plot::Rect all_lanes = lane_frames(layout);
    const GraphPointer p = read_graph_pointer(all_lanes, item_hovered);
    // A lane keeps the value range the user zoomed or panned it to until Fit.
    if (state.fit_requested) state.lane_ranges.clear();
    const float wheel = ImGui::GetIO().MouseWheel * 120.0F;
    std::optional<double> hover_time;
    std::optional<std::pair<std::size_t, plot::SnapHit>> hit;
    std::vector<plot::Transform> transforms;
    std::vector<std::vector<plot::Point>> storage(signals.visible.size());
    for (std::size_t index = 0; index < signals.visible.size(); ++index) {
        const PlottedSignal& s = *signals.visible[index];
        const Lane lane = lane_at(layout, index);
        const plot::Rect& frame = lane.frame;
        storage[index] = drawn_points(s, x, frame.width());
        plot::Transform tr{frame, plot::Bounds{x, lane_value_range(state.lane_ranges, s, x)}};
        // The wheel over the lane's axis column zooms its values, over the lane it pans them.
        const bool over_axis_column = item_hovered && lane.axis_column.contains(p.at.x, p.at.y);
        if (over_axis_column) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        if (wheel != 0.0F && over_axis_column) {
            tr.bounds.y = state.lane_ranges[s.key] = plot::zoom_lane_range(tr.bounds.y, wheel);
            out.repaint = true;
        } else if (wheel != 0.0F && p.hovered && frame.contains(p.at.x, p.at.y) && tr.plot_x(p.at.x) >= 0.0) {
            tr.bounds.y = state.lane_ranges[s.key] = plot::pan_lane_range(tr.bounds.y, wheel);
            out.repaint = true;
        }
        const double span = tr.bounds.y.second - tr.bounds.y.first;
        const plot::ValueTickText ticks = [span](double position, double) { return plot::format_lane_tick(span, position); };
        plot::draw_axes(draw, tr, lane.band, plot::AxesOptions{state.dark, lane.last, &ticks, 3});
        if (const auto title = lane_title(s.label, frame.height())) {
            const ImVec2 start(outer.x0 + 6.0F, (frame.y0 + frame.y1) / 2.0F + 0.32F * frame.height());
            plot::draw_upward_text(draw, title->font_size, start, to_imgui(s.color), title->text);
        }
        const plot::Line line{storage[index], to_imgui(s.color), state.selected_key == s.key ? 2.6F : 1.2F, false, 2.0F, std::nullopt};
        plot::draw_lines(draw, tr, std::span<const plot::Line>(&line, 1));
        if (p.hovered && frame.contains(p.at.x, p.at.y)) {
            double t = tr.plot_x(p.at.x);
            if (!ImGui::GetIO().KeyAlt) {
                const plot::SnapSeries snap{storage[index], std::nullopt};
                if (auto h = plot::find_nearest_sample(tr, std::span<const plot::SnapSeries>(&snap, 1), t, tr.plot_y(p.at.y),
                                                      plot::kLaneSnapRadiusPoints)) {
                    t = h->time;
                    hit = std::pair{index, *h};
                }
            }
            if (t >= 0.0) hover_time = t;
        }
        transforms.push_back(tr);
    }
    if (transforms.empty()) return;
    // One time axis for all lanes: gestures and cursors act on the whole column.
    plot::Transform column{all_lanes, plot::Bounds{x, {0.0, 1.0}}};
    if (p.hovered && !state.delta_cursors_on) {
        const float cx = hover_time ? column.screen_x(*hover_time) : p.at.x;
        draw->AddLine(ImVec2(cx, all_lanes.y0), ImVec2(cx, all_lanes.y1),
                      to_imgui(palette::hover_line.in(state.dark)), 1.35F);
    }
    time_axis_gestures(state, column, lanes_time_strip(layout), p, item_hovered, out);
    time_clicks(state, ctx, column, p, hover_time, out);
    for (const plot::Transform& tr : transforms) draw_time_overlays(draw, state, tr);
    out.hover_time = hover_time;
    if (hit) {
        const auto& [index, h] = *hit;
        const PlottedSignal& s = *signals.visible[index];
        const plot::Transform& tr = transforms[index];
        const ImVec2 at(tr.screen_x(h.time), tr.screen_y(h.drawn_value));
        plot::draw_snap_mark(draw, at, to_imgui(s.color));
        out.hover_label = format_snap_label(s, h.time, h.raw_value);
        plot::draw_label_box(draw, all_lanes, at, *out.hover_label, state.dark);
    }
}

}  // namespace narvo
