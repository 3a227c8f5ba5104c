#include "views/signal_graph/plots_gui.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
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
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

constexpr float kLaneTickLabelSize = 8.0F;

// A lane's part of the axis column: the line under the lane, the colour bar
// and five ticks at 0, 1/4, 1/2, 3/4 and the whole of its height, each with
// its value in the monospace face at size 8, right-aligned left of the tick;
// the bottom label above its line, the top one below it, the others centred.
void draw_lane_axis(ImDrawList* draw, const Lane& lane, plot::Range values, const PlottedSignal& s, const GraphUiMetrics& m,
                    bool dark) {
    const float right = lane.frame.x0;
    const float top = lane.frame.y0;
    const float bottom = lane.frame.y1;
    draw->AddLine(ImVec2(lane.axis_column.x0, bottom), ImVec2(right, bottom), to_imgui(palette::lane_axis_separator.in(dark)),
                  m.stacked_axis_separator_width);
    const ImU32 own = to_imgui(s.color);
    draw->AddLine(ImVec2(right - 12.0F, top), ImVec2(right - 12.0F, bottom), own, 2.0F);
    ImFont* font = font_face(FontFace::Mono);
    const double span = values.second - values.first;
    for (const double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const float y = bottom - static_cast<float>(fraction) * (bottom - top);
        draw->AddLine(ImVec2(right - 20.0F, y), ImVec2(right - 12.0F, y), own, 1.4F);
        const std::string text = plot::format_lane_tick(span, lane_value_at(values, fraction));
        const ImVec2 size = font->CalcTextSizeA(kLaneTickLabelSize, FLT_MAX, 0.0F, text.c_str());
        float text_top = y - size.y / 2.0F;
        if (fraction == 0.0) text_top = y + m.stacked_bottom_tick_label_offset - size.y;
        if (fraction == 1.0) text_top = y - m.stacked_top_tick_label_offset;
        const bool end = fraction == 0.0 || fraction == 1.0;
        draw->AddText(font, kLaneTickLabelSize, ImVec2(right - 22.0F - size.x, text_top), end ? own : scaled_color(own, 0.8F),
                      text.c_str());
    }
}

// The grid of a lane at every eighth of its height.
void draw_lane_grid(ImDrawList* draw, const plot::Rect& frame, bool dark) {
    const plot::Colors colors = plot::plot_colors(dark);
    for (int k = 1; k < 8; ++k) {
        const float y = frame.y1 - static_cast<float>(k) / 8.0F * frame.height();
        draw->AddLine(ImVec2(frame.x0, y), ImVec2(frame.x1, y), k % 2 == 0 ? colors.grid_major : colors.grid_minor);
    }
}

// The lane boundaries across the frames: the outer ones above the first and
// below the last lane, the inner ones between lanes.
void draw_lane_separators(ImDrawList* draw, const LaneLayout& layout, const GraphUiMetrics& m, bool dark) {
    for (std::size_t j = 0; j <= layout.count; ++j) {
        const bool outer = j == 0 || j == layout.count;
        const float y = j == 0 ? lane_at(layout, 0).frame.y0 : lane_at(layout, j - 1).frame.y1;
        draw->AddLine(ImVec2(layout.frames_x0, y), ImVec2(layout.frames_x1, y),
                      to_imgui(outer ? palette::lane_outer_separator.in(dark) : palette::lane_inner_separator.in(dark)),
                      outer ? m.stacked_separator_outer_width : m.stacked_separator_inner_width);
    }
}

}  // namespace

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
    // Sample markers where the lane with the most drawing points in the window leaves room for them.
    std::size_t most_in_view = 0;
    for (const PlottedSignal* s : signals.visible) {
        if (s->drawing) most_in_view = std::max(most_in_view, plot::points_in_range(*s->drawing, x));
    }
    state.lane_markers_shown = plot::markers_visible(state.lane_markers_shown, all_lanes.width(), most_in_view);
    std::optional<double> hover_time;
    std::optional<std::pair<std::size_t, plot::SnapHit>> hit;
    std::vector<plot::Transform> transforms;
    std::vector<std::vector<plot::Point>> storage(signals.visible.size());
    for (std::size_t index = 0; index < signals.visible.size(); ++index) {
        const PlottedSignal& s = *signals.visible[index];
        const Lane lane = lane_at(layout, index);
        const plot::Rect& frame = lane.frame;
        storage[index] = drawn_points(s, x, frame.width());
        plot::Range values = lane_value_range(state.lane_ranges, s);
        // The wheel over the lane's axis column zooms its values, over the lane it pans them.
        const bool over_axis_column = item_hovered && lane.axis_column.contains(p.at.x, p.at.y);
        if (over_axis_column) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        if (wheel != 0.0F && over_axis_column) {
            values = state.lane_ranges[s.key] = plot::zoom_lane_range(values, wheel);
            out.repaint = true;
        } else if (wheel != 0.0F && p.hovered && frame.contains(p.at.x, p.at.y) && plot::Transform{frame, {x, values}}.plot_x(p.at.x) >= 0.0) {
            values = state.lane_ranges[s.key] = plot::pan_lane_range(values, wheel);
            out.repaint = true;
        }
        // Values outside the lane's range keep to its band.
        const plot::Transform tr{frame, plot::Bounds{x, lane_drawn_range()}};
        plot::draw_axes(draw, tr, lane.band, plot::AxesOptions{state.dark, lane.last, nullptr, 3});
        draw_lane_grid(draw, frame, state.dark);
        draw_lane_axis(draw, lane, values, s, ctx.metrics, state.dark);
        if (const auto title = lane_title(s.label, frame.height())) {
            const ImVec2 start(outer.x0 + 6.0F, (frame.y0 + frame.y1) / 2.0F + 0.32F * frame.height());
            plot::draw_upward_text(draw, title->font_size, start, to_imgui(s.color), title->text);
        }
        const bool emphasised = state.selected_key == s.key;
        const plot::Line line{storage[index], to_imgui(s.color), emphasised ? 2.6F : 1.25F, state.lane_markers_shown,
                              emphasised ? 3.8F : 2.0F, values};
        plot::draw_lines(draw, tr, std::span<const plot::Line>(&line, 1));
        if (p.hovered && frame.contains(p.at.x, p.at.y)) {
            double t = tr.plot_x(p.at.x);
            if (!ImGui::GetIO().KeyAlt) {
                const plot::SnapSeries snap{storage[index], values};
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
    // The axis column's right edge, along every lane.
    draw->AddLine(ImVec2(layout.frames_x0 - 1.0F, all_lanes.y0), ImVec2(layout.frames_x0 - 1.0F, all_lanes.y1),
                  to_imgui(palette::lane_axis_edge), 1.0F);
    draw_lane_separators(draw, layout, ctx.metrics, state.dark);
    // One time axis for all lanes: gestures and cursors act on the whole column.
    plot::Transform column{all_lanes, plot::Bounds{x, {0.0, 1.0}}};
    // The crosshair through the snapped sample, else through the pointer.
    if (p.hovered && !state.delta_cursors_on) {
        const ImVec2 at = hit ? ImVec2(transforms[hit->first].screen_x(hit->second.time),
                                       transforms[hit->first].screen_y(hit->second.drawn_value))
                              : p.at;
        plot::draw_crosshair(draw, all_lanes, at, to_imgui(palette::hover_line.in(state.dark)));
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
