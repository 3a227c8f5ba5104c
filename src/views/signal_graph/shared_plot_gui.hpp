#pragma once

// The plot whose signals share one value axis (drawing code), which the
// shared layout draws over the signals' values and the overlay over 0..1
// with each line normalised over its signal's own range: its frame beside
// the value axis strip and above the time axis strip, the lines (with sample
// markers where the zoom leaves room), the hover crosshair and snapping, the
// time gestures and clicks and the time marks.

#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "plot/draw_gui.hpp"
#include "plot/view.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// One frame of the plot, laid out and with its lines prepared.
struct SharedPlot {
    plot::Rect outer;
    plot::Transform tr;
    bool item_hovered = false;
    std::vector<std::vector<plot::Point>> storage;  // the drawn points of each visible signal
    std::vector<plot::Line> lines;                  // one per signal with points in the window
    std::vector<const PlottedSignal*> owners;       // each line's signal
};
// Lays the plot out in `outer` over `bounds`, takes its pointer item and
// prepares the lines of the visible signals, each normalised over its own
// range when `normalized`.
SharedPlot start_shared_plot(GraphState& state, std::span<const PlottedSignal* const> visible, plot::Rect outer,
                             plot::Bounds bounds, bool normalized);

// What a layout shows on the plot's value axis.
struct SharedPlotAxis {
    const plot::ValueTickText* ticks = nullptr;
    // Drawn reading upwards at the left, centred on the frame, unless empty.
    std::string title;
    float title_size = 12.0F;
    ImU32 title_color = 0;
    // The wheel over the value axis strip zooms the values, over the frame it
    // shifts them; the user then keeps them until Fit. Else the wheel does
    // nothing there.
    bool wheel_moves_values = false;
};
// Draws the axes, the title and the lines, then the hover, gestures, clicks and time marks.
void finish_shared_plot(GraphState& state, const GraphPanelContext& ctx, const SharedPlot& shared, const SharedPlotAxis& axis,
                        GraphRequests& out);

}  // namespace narvo
