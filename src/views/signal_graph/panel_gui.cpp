#include "views/signal_graph/panel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "plot/draw_gui.hpp"
#include "views/signal_graph/labels.hpp"
#include "views/signal_graph/list.hpp"
#include "views/signal_graph/tiles_gui.hpp"
#include "views/signal_graph/model.hpp"
#include "views/signal_graph/toolbar_gui.hpp"
#include "widgets/imgui_color.hpp"

namespace narvo {

namespace {

constexpr float kToolbarHeight = 32.0F;
constexpr float kMinSidebarWidth = 260.0F;
constexpr float kReservedPlotWidth = 260.0F;
constexpr float kSplitterWidth = 8.0F;
constexpr float kValueAxisWidth = 64.0F;
constexpr double kFollowFloorSeconds = 30.0;
constexpr float kClickSlopSquared = 4.0F * 4.0F;

// Text turned by -90 degrees, reading upwards from `start`: the glyphs' tops
// face left, and the line runs up the screen. The text is laid out from the
// whole pixel at `start`, as the font draws it, and turned about that point.
void add_upward_text(ImDrawList* draw, float size, ImVec2 start, ImU32 colour, const std::string& text) {
    start = ImFloor(start);
    const int first = draw->VtxBuffer.Size;
    draw->AddText(ImGui::GetFont(), size, start, colour, text.c_str());
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImVec2& at = draw->VtxBuffer[i].pos;
        const ImVec2 d(at.x - start.x, at.y - start.y);
        at = ImVec2(start.x + d.y, start.y - d.x);
    }
}

// The per-frame view of one graph's plotted signals.
struct FrameSignals {
    std::vector<PlottedSignal> all;
    std::vector<const PlottedSignal*> visible;
};

bool any_visible_drawing(const FrameSignals& signals) {
    return std::any_of(signals.visible.begin(), signals.visible.end(),
                       [](const PlottedSignal* s) { return s->drawing != nullptr && !s->drawing->empty(); });
}

// Pointer state of one plot for one frame.
struct Pointer {
    bool hovered = false;  // over the frame
    ImVec2 at;
    bool clicked = false;
    bool double_clicked = false;
    bool dragging = false;  // primary held and moved, press started in the frame
    ImVec2 delta;
};

Pointer read_pointer(const plot::Rect& frame, bool item_hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    Pointer p;
    p.at = io.MousePos;
    p.hovered = item_hovered && frame.contains(p.at.x, p.at.y);
    const ImVec2 pressed_at = io.MouseClickedPos[0];
    const bool press_in_frame = item_hovered && frame.contains(pressed_at.x, pressed_at.y);
    // A release within 4 points of its press is a click; a press that went further pans.
    const float dx = p.at.x - pressed_at.x;
    const float dy = p.at.y - pressed_at.y;
    p.clicked = p.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && dx * dx + dy * dy <= kClickSlopSquared;
    p.double_clicked = p.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    p.delta = io.MouseDelta;
    p.dragging = press_in_frame && ImGui::IsMouseDown(ImGuiMouseButton_Left) && (p.delta.x != 0.0F || p.delta.y != 0.0F) &&
                 io.MouseDragMaxDistanceSqr[0] > kClickSlopSquared;
    return p;
}

// Time-axis gestures shared by the shared and stacked plots: wheel zoom over
// the time strip (and over the frame, where `wheel_in_frame` says so), drag
// zoom on the strip and drag pan in the frame.
void time_axis_gestures(GraphState& state, const plot::Transform& tr, const plot::Rect& time_strip, const Pointer& p,
                        bool item_hovered, bool wheel_in_frame, GraphRequests& out) {
    const ImGuiIO& io = ImGui::GetIO();
    plot::Range x = tr.bounds.x;
    bool changed = false;
    const float wheel = io.MouseWheel * 120.0F;
    const bool over_time_strip = item_hovered && time_strip.contains(p.at.x, p.at.y);
    if (wheel != 0.0F && (over_time_strip || (wheel_in_frame && p.hovered))) {
        const double center = tr.plot_x(p.at.x);
        x = plot::zoom_range(x, std::isfinite(center) ? center : (x.first + x.second) / 2.0, plot::wheel_zoom_factor(wheel));
        changed = true;
    }
    const ImVec2 pressed_at = io.MouseClickedPos[0];
    if (item_hovered && time_strip.contains(pressed_at.x, pressed_at.y) && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
        (p.delta.x != 0.0F || p.delta.y != 0.0F)) {
        const float c = std::abs(p.delta.y) < std::abs(p.delta.x) ? -p.delta.x : p.delta.y;
        x = plot::zoom_range(x, tr.plot_x(p.at.x), plot::drag_zoom_factor(-c));
        changed = true;
    } else if (p.dragging && !state.cursors.dragging && !(state.delta_cursors_on && state.cursors.dragging)) {
        x = plot::pan_range(x, p.delta.x, tr.frame.width());
        changed = true;
    }
    if (changed && std::isfinite(x.first) && std::isfinite(x.second) && x.first < x.second) {
        state.x_range = x;
        out.view_changed = true;
    }
}

// Click, double click and delta cursors at a (snapped) hover time.
void time_clicks(GraphState& state, const GraphPanelContext& ctx, const plot::Transform& tr, const Pointer& p,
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
        return;
    }
    if (!hover_time || *hover_time < 0.0) return;
    if (p.clicked) {
        out.log_time = *hover_time;
        state.linked_time_marker = *hover_time;
    }
    if (p.double_clicked) add_graph_bookmark(state.bookmarks, ctx.frames, *hover_time);
}

void draw_time_overlays(ImDrawList* draw, const GraphState& state, const plot::Transform& tr) {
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
    if (s.drawing == nullptr) return {};
    return plot::window_points_for_width(*s.drawing, x.first, x.second, width);
}

void show_shared_plot(GraphState& state, const GraphPanelContext& ctx, const FrameSignals& signals, plot::Rect outer,
                      plot::Range x, GraphRequests& out) {
    const bool overlay = state.layout == GraphLayoutMode::OverlayEach;
    const float font = ImGui::GetFontSize();
    const plot::Rect frame = plot::plot_frame_in(outer, kValueAxisWidth, 2.0F * font + 12.0F);
    plot::Range y{0.0, 1.0};
    if (!overlay) {
        if (state.fit_requested) state.manual_y_range.reset();
        if (state.manual_y_range) {
            y = *state.manual_y_range;
        } else if (const auto fitted = fitted_value_range(signals.all, state.hidden_signals, x)) {
            y = plot::pad_value_range(*fitted);
        }
    }
    plot::Transform tr{frame, plot::Bounds{x, y}};

    ImGui::SetCursorScreenPos(ImVec2(outer.x0, outer.y0));
    ImGui::InvisibleButton("signal_plot", ImVec2(std::max(outer.width(), 1.0F), std::max(outer.height(), 1.0F)));
    const bool item_hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();

    // Lines, normalised per signal in the overlay.
    std::vector<std::vector<plot::Point>> storage;
    std::vector<plot::Line> lines;
    std::vector<plot::SnapSeries> snaps;
    std::vector<const PlottedSignal*> owners;
    storage.reserve(signals.visible.size());
    std::size_t most_in_view = 0;
    for (const PlottedSignal* s : signals.visible) {
        storage.push_back(drawn_points(*s, x, frame.width()));
        if (storage.back().empty()) continue;
        most_in_view = std::max(most_in_view, plot::points_in_range(*s->points, x));
        const bool emphasised = state.selected_key == s->key;
        plot::Line line;
        line.points = storage.back();
        line.color = to_imgui(s->color);
        line.width = emphasised ? 2.6F : 1.2F;
        line.marker_radius = emphasised ? 3.8F : 2.0F;
        if (overlay) line.normalized_over = plot::normalization_range(s->value_range, *s->points);
        lines.push_back(line);
        snaps.push_back(plot::SnapSeries{line.points, line.normalized_over});
        owners.push_back(s);
    }
    state.markers_shown = plot::markers_visible(state.markers_shown, frame.width(), most_in_view);
    for (plot::Line& line : lines) line.markers = state.markers_shown;

    // Value ticks: real values in the overlay when one signal is selected.
    std::optional<plot::Range> real_range;
    if (overlay && state.selected_key) {
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (owners[i]->key == *state.selected_key) real_range = lines[i].normalized_over;
        }
    }
    const plot::ValueTickText ticks = [&](double position, double step) {
        return plot::format_value_tick(real_range, overlay, position, step);
    };
    plot::draw_axes(draw, tr, outer, plot::AxesOptions{state.dark, true, &ticks, 6});
    // The value axis title; in the overlay with a signal selected, that signal's label in its colour.
    std::string title = overlay ? "Value (Normalized)" : "Value";
    ImU32 title_color = plot::plot_colors(state.dark).text;
    for (std::size_t i = 0; overlay && real_range && i < owners.size(); ++i) {
        if (owners[i]->key != *state.selected_key) continue;
        title = owners[i]->hover_text;
        title_color = to_imgui(owners[i]->color);
    }
    if (!title.empty()) draw->AddText(ImVec2(outer.x0 + 4.0F, outer.y0 + 2.0F), title_color, title.c_str());
    plot::draw_lines(draw, tr, lines);

    // Hover and snapping.
    const Pointer p = read_pointer(frame, item_hovered);
    std::optional<plot::SnapHit> hit;
    std::optional<double> hover_time;
    if (p.hovered) {
        double t = tr.plot_x(p.at.x);
        if (!ImGui::GetIO().KeyAlt) {
            hit = plot::find_nearest_sample(tr, snaps, t, tr.plot_y(p.at.y));
            if (hit) t = hit->time;
        }
        if (t >= 0.0) hover_time = t;
    }
    if (p.hovered && !state.delta_cursors_on) {
        const ImVec2 at = hit ? ImVec2(tr.screen_x(hit->time), tr.screen_y(hit->drawn_value)) : p.at;
        plot::draw_crosshair(draw, frame, at, to_imgui(palette::hover_line.in(state.dark)));
    }

    // Value axis gestures of the shared layout.
    const ImGuiIO& io = ImGui::GetIO();
    const plot::Rect value_strip{outer.x0, frame.y0, frame.x0, frame.y1};
    const float wheel = io.MouseWheel * 120.0F;
    if (!overlay && wheel != 0.0F && item_hovered && value_strip.contains(p.at.x, p.at.y)) {
        state.manual_y_range = plot::zoom_range(y, tr.plot_y(p.at.y), plot::wheel_zoom_factor(wheel));
    } else {
        time_axis_gestures(state, tr, plot::Rect{frame.x0, frame.y1, frame.x1, outer.y1}, p, item_hovered, true, out);
    }
    time_clicks(state, ctx, tr, p, hover_time, out);
    draw_time_overlays(draw, state, tr);

    out.hover_time = hover_time;
    if (hit) {
        const PlottedSignal& s = *owners[hit->series];
        const ImVec2 at(tr.screen_x(hit->time), tr.screen_y(hit->drawn_value));
        plot::draw_snap_mark(draw, at, to_imgui(s.color));
        out.hover_label = format_snap_label(s, hit->time, hit->raw_value);
        plot::draw_label_box(draw, frame, at, *out.hover_label, state.dark);
    }
}

void show_stacked_plot(GraphState& state, const GraphPanelContext& ctx, const FrameSignals& signals, plot::Rect outer,
                       plot::Range x, GraphRequests& out) {
    const float font = ImGui::GetFontSize();
    const std::size_t n = std::max<std::size_t>(signals.visible.size(), 1);
    const float time_strip = 2.0F * font + 12.0F;
    const float lane_height = std::max((outer.height() - time_strip) / static_cast<float>(n), 24.0F);
    ImGui::SetCursorScreenPos(ImVec2(outer.x0, outer.y0));
    ImGui::InvisibleButton("signal_stacked_plot", ImVec2(std::max(outer.width(), 1.0F), std::max(outer.height(), 1.0F)));
    const bool item_hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const plot::Colors colors = plot::plot_colors(state.dark);
    draw->AddRectFilled(ImVec2(outer.x0, outer.y0), ImVec2(outer.x1, outer.y1), colors.background);

    // The lanes' value axes take a column at the left; the lanes keep at
    // least the minimum plot width beside it.
    const float axis_width = stacked_axis_column_width(ctx.metrics, outer.width());
    const float lanes_x0 = outer.x0 + axis_width;
    const float lanes_x1 = lanes_x0 + std::max(outer.width() - axis_width, ctx.metrics.min_plot_width) - 8.0F;
    const plot::Rect all_lanes{lanes_x0, outer.y0, lanes_x1, outer.y0 + lane_height * static_cast<float>(signals.visible.size())};
    const Pointer p = read_pointer(all_lanes, item_hovered);
    // A lane keeps the value range the user zoomed or panned it to until Fit.
    if (state.fit_requested) state.lane_ranges.clear();
    const float wheel = ImGui::GetIO().MouseWheel * 120.0F;
    std::optional<double> hover_time;
    std::optional<std::pair<std::size_t, plot::SnapHit>> hit;
    plot::Transform last{};
    std::vector<plot::Transform> transforms;
    std::vector<std::vector<plot::Point>> storage(signals.visible.size());
    for (std::size_t lane = 0; lane < signals.visible.size(); ++lane) {
        const PlottedSignal& s = *signals.visible[lane];
        const float top = outer.y0 + lane_height * static_cast<float>(lane);
        const bool bottom = lane + 1 == signals.visible.size();
        const plot::Rect lane_outer{outer.x0, top, outer.x1, top + lane_height + (bottom ? time_strip : 0.0F)};
        const plot::Rect frame{lanes_x0, top + 4.0F, lanes_x1, top + lane_height};
        storage[lane] = drawn_points(s, x, frame.width());
        plot::Transform tr{frame, plot::Bounds{x, {0.0, 1.0}}};
        if (const auto kept = state.lane_ranges.find(s.key); kept != state.lane_ranges.end()) {
            tr.bounds.y = kept->second;
        } else if (const auto fitted = fitted_value_range(std::span<const PlottedSignal>(&s, 1), {}, x)) {
            tr.bounds.y = plot::pad_value_range(*fitted);
        }
        // The wheel over the lane's axis column zooms its values, over the lane it pans them.
        const plot::Rect axis_column{outer.x0, top, frame.x0, top + lane_height};
        const bool over_axis_column = item_hovered && axis_column.contains(p.at.x, p.at.y);
        if (over_axis_column) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        if (wheel != 0.0F && over_axis_column) {
            tr.bounds.y = state.lane_ranges[s.key] = plot::zoom_lane_range(tr.bounds.y, wheel);
            out.repaint = true;
        } else if (wheel != 0.0F && p.hovered && frame.contains(p.at.x, p.at.y) && tr.plot_x(p.at.x) >= 0.0) {
            tr.bounds.y = state.lane_ranges[s.key] = plot::pan_lane_range(tr.bounds.y, wheel);
            out.repaint = true;
        }
        const plot::Range y = tr.bounds.y;
        const double span = y.second - y.first;
        const plot::ValueTickText ticks = [span](double position, double) { return plot::format_lane_tick(span, position); };
        plot::draw_axes(draw, tr, lane_outer, plot::AxesOptions{state.dark, bottom, &ticks, 3});
        if (const auto title = lane_title(s.label, frame.height())) {
            const ImVec2 start(outer.x0 + 6.0F, (frame.y0 + frame.y1) / 2.0F + 0.32F * frame.height());
            add_upward_text(draw, title->font_size, start, to_imgui(s.color), title->text);
        }
        const plot::Line line{storage[lane], to_imgui(s.color), state.selected_key == s.key ? 2.6F : 1.2F, false, 2.0F, std::nullopt};
        plot::draw_lines(draw, tr, std::span<const plot::Line>(&line, 1));
        if (p.hovered && frame.contains(p.at.x, p.at.y)) {
            double t = tr.plot_x(p.at.x);
            if (!ImGui::GetIO().KeyAlt) {
                const plot::SnapSeries snap{storage[lane], std::nullopt};
                if (auto h = plot::find_nearest_sample(tr, std::span<const plot::SnapSeries>(&snap, 1), t, tr.plot_y(p.at.y),
                                                      plot::kLaneSnapRadiusPoints)) {
                    t = h->time;
                    hit = std::pair{lane, *h};
                }
            }
            if (t >= 0.0) hover_time = t;
        }
        transforms.push_back(tr);
        last = tr;
    }
    if (transforms.empty()) return;
    // One time axis for all lanes: gestures and cursors act on the whole column.
    plot::Transform column{all_lanes, plot::Bounds{x, {0.0, 1.0}}};
    if (p.hovered && !state.delta_cursors_on) {
        const float cx = hover_time ? column.screen_x(*hover_time) : p.at.x;
        draw->AddLine(ImVec2(cx, all_lanes.y0), ImVec2(cx, all_lanes.y1),
                      to_imgui(palette::hover_line.in(state.dark)), 1.35F);
    }
    time_axis_gestures(state, column, plot::Rect{last.frame.x0, last.frame.y1, last.frame.x1, outer.y1}, p, item_hovered,
                       false, out);
    time_clicks(state, ctx, column, p, hover_time, out);
    for (const plot::Transform& tr : transforms) draw_time_overlays(draw, state, tr);
    out.hover_time = hover_time;
    if (hit) {
        const auto& [lane, h] = *hit;
        const PlottedSignal& s = *signals.visible[lane];
        const plot::Transform& tr = transforms[lane];
        const ImVec2 at(tr.screen_x(h.time), tr.screen_y(h.drawn_value));
        plot::draw_snap_mark(draw, at, to_imgui(s.color));
        out.hover_label = format_snap_label(s, h.time, h.raw_value);
        plot::draw_label_box(draw, all_lanes, at, *out.hover_label, state.dark);
    }
}

// The shared and overlay plots with every signal hidden: an empty plot over
// the graph's time window (0..10 s before it has one) and values 0..1.
void show_empty_plot(const GraphState& state, const plot::Rect& outer) {
    const float font = ImGui::GetFontSize();
    const plot::Rect frame = plot::plot_frame_in(outer, kValueAxisWidth, 2.0F * font + 12.0F);
    const plot::Transform tr{frame, plot::Bounds{state.x_range.value_or(TimeRange{0.0, 10.0}), {0.0, 1.0}}};
    const bool overlay = state.layout == GraphLayoutMode::OverlayEach;
    const plot::ValueTickText ticks = [overlay](double position, double step) {
        return plot::format_value_tick(std::nullopt, overlay, position, step);
    };
    plot::draw_axes(ImGui::GetWindowDrawList(), tr, outer, plot::AxesOptions{state.dark, true, &ticks, 6});
}

}  // namespace

GraphRequests show_signal_graph_panel(GraphState& state, const GraphPanelContext& ctx) {
    GraphRequests out;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (ctx.databases.empty() && ctx.pushed_sources.empty()) {
        const char* text = "Load DBC and select signals to plot.";
        const ImVec2 size = ImGui::CalcTextSize(text);
        ImGui::SetCursorScreenPos(ImVec2(origin.x + (avail.x - size.x) / 2.0F, origin.y + (avail.y - size.y) / 2.0F));
        ImGui::TextUnformatted(text);
        return out;
    }
    out.warning = refresh_graph_signal_index(state.signal_index, state.selected_signals, ctx.databases);
    const std::vector<SignalKey>& known = state.signal_index->known;
    const std::vector<SignalKey> pushed_keys = pushed_graph_keys(ctx.pushed_sources);
    if (!state.hidden_signals.empty()) {
        std::vector<SignalKey> all_keys = state.selected_signals;
        all_keys.insert(all_keys.end(), pushed_keys.begin(), pushed_keys.end());
        prune_hidden_signals(state.hidden_signals, all_keys);
    }
    assign_graph_signal_colors(state.selected_signals, pushed_keys, ctx.colors);
    take_pushed_samples(ctx.series, ctx.pushed_sources);

    // Series up to date, then the time window this frame shows.
    const bool following = ctx.measuring && ctx.follow && !ctx.frames.empty();
    const double newest = ctx.frames.empty() ? 0.0 : static_cast<double>(ctx.frames.back().timestamp_us) / 1'000'000.0;
    const GraphDecodeResult decoded =
        decode_graph_series(ctx.series, ctx.colors, known, ctx.databases, ctx.frames,
                            ctx.measuring || !ctx.loaded_log_open, ctx.breaks);
    FrameSignals signals;
    signals.all = plotted_graph_signals(known, ctx.databases, ctx.bus_aliases, ctx.series, ctx.colors,
                                        state.linked_time_marker);
    for (PlottedSignal& pushed : plotted_pushed_sources(ctx.pushed_sources, ctx.series, ctx.colors, state.linked_time_marker)) {
        signals.all.push_back(std::move(pushed));
    }
    if (following) {
        state.x_range = TimeRange{newest - kFollowWindowSeconds, newest};
    } else if (state.fit_requested || !state.x_range) {
        if (const auto span = visible_data_span(signals.all, state.hidden_signals)) {
            state.x_range = span->first < span->second ? *span : TimeRange{span->first - 0.5, span->first + 0.5};
        }
    }
    const double follow_floor = following ? newest - kFollowFloorSeconds : 0.0;
    const std::uint64_t point_target = drawing_point_target(avail.x - state.sidebar_width);
    refresh_drawing_buffers(ctx.series, known, state.x_range, follow_floor, point_target);
    refresh_pushed_drawing_buffers(ctx.series, ctx.pushed_sources, state.x_range, follow_floor, point_target);
    for (const PlottedSignal& s : signals.all) {
        if (!state.hidden_signals.contains(s.key)) signals.visible.push_back(&s);
    }
    out.repaint = decoded.pending;

    // Layout: toolbar row, signal list | splitter | plot. The list is drawn at
    // most at its share, half the room beside the splitter, so a narrow tab
    // keeps the plot in view; its own width comes back in a wider tab.
    const float max_sidebar = std::max(kMinSidebarWidth, avail.x - kReservedPlotWidth);
    state.sidebar_width = std::clamp(state.sidebar_width, kMinSidebarWidth, max_sidebar);
    const float share = std::max((avail.x - kSplitterWidth) / 2.0F, 1.0F);
    const float sidebar = state.list_collapsed ? 0.0F : std::min(state.sidebar_width, share);
    const float splitter = state.list_collapsed ? 0.0F : kSplitterWidth;
    const float plot_width = std::max(avail.x - sidebar - splitter, ctx.metrics.min_plot_width);
    const float height = std::max(avail.y, 1.0F);
    const float body_top = origin.y + kToolbarHeight + 6.0F;

    ImGui::PushID(static_cast<int>(ctx.slot));
    ImGui::SetCursorScreenPos(ImVec2(origin.x + sidebar + splitter, origin.y + 4.0F));
    ImGui::BeginGroup();
    show_graph_toolbar(state, ctx, ctx.export_allowed && !decoded.pending && any_visible_drawing(signals), out);
    ImGui::EndGroup();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(ImVec2(origin.x, body_top - 3.0F), ImVec2(origin.x + sidebar + splitter + plot_width, body_top - 3.0F),
                  ImGui::GetColorU32(ImGuiCol_Separator));

    if (!state.list_collapsed) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, body_top));
        ImGui::BeginChild("graph_signal_list", ImVec2(sidebar, origin.y + height - body_top), false);
        if (show_graph_signal_list(state, GraphListContext{ctx.slot, signals.all, ctx.colors, ctx.keyboard})) out.repaint = true;
        ImGui::EndChild();
        ImGui::SetCursorScreenPos(ImVec2(origin.x + sidebar, origin.y));
        ImGui::InvisibleButton("signal_graph_splitter", ImVec2(splitter, height));
        const bool active = ImGui::IsItemActive();
        if (ImGui::IsItemHovered() || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (active) {
            state.sidebar_width = std::clamp(ImGui::GetIO().MousePos.x - origin.x, std::min(kMinSidebarWidth, share),
                                             std::min(max_sidebar, share));
        }
        const float cx = origin.x + sidebar + splitter / 2.0F;
        draw->AddLine(ImVec2(cx, origin.y), ImVec2(cx, origin.y + height),
                      ImGui::GetColorU32(active || ImGui::IsItemHovered() ? ImGuiCol_SeparatorActive : ImGuiCol_Separator));
    }

    const plot::Rect plot_rect{origin.x + sidebar + splitter, body_top, origin.x + sidebar + splitter + plot_width,
                               origin.y + height};
    if (state.layout == GraphLayoutMode::ValueTiles) {
        show_value_tiles(state, signals.visible, plot_rect);
    } else if (state.x_range && !signals.visible.empty()) {
        if (state.layout == GraphLayoutMode::StackedLanes) {
            show_stacked_plot(state, ctx, signals, plot_rect, *state.x_range, out);
        } else {
            show_shared_plot(state, ctx, signals, plot_rect, *state.x_range, out);
        }
    } else if (state.layout == GraphLayoutMode::StackedLanes && signals.visible.empty()) {
        // The lanes with every signal hidden: a hint in place of the lanes.
        plot::draw_centred_hint(draw, plot_rect, ImGui::GetColorU32(ImGuiCol_Text), "No visible graph samples.");
    } else if (signals.visible.empty()) {
        show_empty_plot(state, plot_rect);
    } else {
        draw->AddRectFilled(ImVec2(plot_rect.x0, plot_rect.y0), ImVec2(plot_rect.x1, plot_rect.y1),
                            plot::plot_colors(state.dark).background);
    }
    state.fit_requested = false;
    ImGui::PopID();
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
    ImGui::Dummy(ImVec2(0.0F, 0.0F));
    return out;
}

}  // namespace narvo
