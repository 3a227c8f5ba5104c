#include "views/signal_graph/panel.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "plot/draw_gui.hpp"
#include "views/signal_graph/frame_signals.hpp"
#include "views/signal_graph/list.hpp"
#include "views/signal_graph/plots_gui.hpp"
#include "views/signal_graph/tiles_gui.hpp"
#include "views/signal_graph/toolbar_gui.hpp"

namespace narvo {

namespace {

// One horizontal line from the rectangle's left to its right edge, through
// the middle of the physical pixel row at its vertical centre; a rectangle
// without height draws nothing.
void draw_separator_line(ImDrawList* draw, const plot::Rect& rect) {
    if (!(rect.height() > 0.0F)) return;
    const float pixels_per_point = std::max(ImGui::GetIO().DisplayFramebufferScale.y, 1e-3F);
    const float centre = (rect.y0 + rect.y1) / 2.0F;
    // The draw list puts a line of width 1 half a point below the y it is given.
    const float y = (std::round(centre * pixels_per_point - 0.5F) + 0.5F) / pixels_per_point - 0.5F;
    draw->AddLine(ImVec2(rect.x0, y), ImVec2(rect.x1, y), ImGui::GetColorU32(ImGuiCol_Separator));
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
    const PreparedGraphFrame frame = prepare_graph_frame(state, ctx, avail.x);
    const GraphFrameSignals& signals = frame.signals;
    out.warning = frame.warning;
    out.repaint = frame.pending;

    // Layout: toolbar row, signal list | splitter | plot. The list is drawn at
    // most at its share, half the room beside the splitter, so a narrow tab
    // keeps the plot in view; its own width comes back in a wider tab.
    const GraphUiMetrics& m = ctx.metrics;
    const float max_sidebar = std::max(m.min_sidebar_width, avail.x - m.sidebar_reserved_plot_width);
    state.sidebar_width = std::clamp(state.sidebar_width, m.min_sidebar_width, max_sidebar);
    const float share = std::max((avail.x - m.splitter_width) / 2.0F, 1.0F);
    const float sidebar = state.list_collapsed ? m.collapsed_sidebar_width : std::min(state.sidebar_width, share);
    const float splitter = state.list_collapsed ? 0.0F : m.splitter_width;
    const float plot_width = std::max(avail.x - sidebar - splitter, m.min_plot_width);
    const float height = std::max(avail.y, 1.0F);
    const float separator_band = std::max(m.toolbar_separator_spacing, 0.0F);
    const float body_top = origin.y + m.toolbar_height + separator_band;

    ImGui::PushID(static_cast<int>(ctx.slot));
    ImGui::SetCursorScreenPos(ImVec2(origin.x + sidebar + splitter, origin.y));
    ImGui::BeginGroup();
    const GraphLayoutMode layout_before = state.layout;
    show_graph_toolbar(state, ctx, ctx.export_allowed && !frame.pending && any_visible_drawing(signals),
                       avail.x - sidebar - splitter, out);
    if (state.layout != layout_before) {
        state.selected_key = graph_selection_after_layout_switch(state.layout, signals.all, state.hidden_signals);
    }
    ImGui::EndGroup();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The separator band below the header row: a line over the list column and one over the plot column.
    const float band_top = body_top - separator_band;
    if (!state.list_collapsed) draw_separator_line(draw, plot::Rect{origin.x, band_top, origin.x + sidebar, body_top});
    draw_separator_line(draw, plot::Rect{origin.x + sidebar + splitter, band_top, origin.x + sidebar + splitter + plot_width,
                                         body_top});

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
            state.sidebar_width = std::clamp(ImGui::GetIO().MousePos.x - origin.x, std::min(m.min_sidebar_width, share),
                                             std::min(max_sidebar, share));
        }
        const float cx = origin.x + sidebar + splitter / 2.0F;
        draw->AddLine(ImVec2(cx, origin.y), ImVec2(cx, origin.y + height),
                      ImGui::GetColorU32(active || ImGui::IsItemHovered() ? ImGuiCol_SeparatorActive : ImGuiCol_Separator));
    }

    const plot::Rect plot_rect{origin.x + sidebar + splitter, body_top, origin.x + sidebar + splitter + plot_width,
                               origin.y + height};
    if (signals.visible.empty()) {
        // Nothing to fit: the value bounds go, so the next signal shown is fitted as a first one is.
        state.fitted_y_range.reset();
        state.manual_y_range.reset();
    }
    if (state.layout == GraphLayoutMode::ValueTiles) {
        show_value_tiles(state, ctx, signals.visible, plot_rect);
    } else if (state.x_range && !signals.visible.empty()) {
        if (state.layout == GraphLayoutMode::StackedLanes) {
            show_stacked_lanes(state, ctx, signals, plot_rect, *state.x_range, out);
        } else if (state.layout == GraphLayoutMode::OverlayEach) {
            show_overlay_plot(state, ctx, signals, plot_rect, *state.x_range, out);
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
