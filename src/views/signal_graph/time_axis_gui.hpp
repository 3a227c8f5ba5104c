#pragma once

// What every plot of a graph does along its time axis (drawing code): the
// pointer over a plot's frame, the wheel and drag gestures that zoom and pan
// the time window, the clicks that link the Log Monitor, add a bookmark or
// place the delta cursors, the time marks drawn across a frame, and a
// signal's points drawn in the time window.

#include <optional>
#include <vector>

#include <imgui.h>

#include "plot/view.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// The height of the time axis strip under a plot's frame: two lines of the
// font and 12 points.
float graph_time_strip_height();

// Pointer state of one plot for one frame.
struct GraphPointer {
    bool hovered = false;  // over the frame
    ImVec2 at;
    bool clicked = false;
    bool double_clicked = false;
    bool dragging = false;  // primary held and moved, press started in the frame
    ImVec2 delta;
};
// The pointer over `frame`, where the plot's item is hovered.
GraphPointer read_graph_pointer(const plot::Rect& frame, bool item_hovered);

// Time-axis gestures shared by the shared and stacked plots: wheel zoom and
// drag zoom over the time strip (the drag only without the delta cursors),
// drag pan in the frame.
void time_axis_gestures(GraphState& state, const plot::Transform& tr, const plot::Rect& time_strip, const GraphPointer& p,
                        bool item_hovered, GraphRequests& out);

// Click, double click and delta cursors at a (snapped) hover time.
void time_clicks(GraphState& state, const GraphPanelContext& ctx, const plot::Transform& tr, const GraphPointer& p,
                 std::optional<double> hover_time, GraphRequests& out);

// The selected range's band, the "Log" line and the delta cursors across the frame.
void draw_time_overlays(ImDrawList* draw, const GraphState& state, const plot::Transform& tr);

// A signal's drawn points in the time window `x` for a frame `width` points wide.
std::vector<plot::Point> drawn_points(const PlottedSignal& s, plot::Range x, float width);

}  // namespace narvo
