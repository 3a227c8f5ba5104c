#pragma once

// One frame of a Signal Graph before it is drawn: its signal index, colours
// and series brought up to date, its time window chosen and the drawing
// buffers of its signals rebuilt for that window.

#include <optional>
#include <string>
#include <vector>

#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// The per-frame view of one graph's plotted signals.
struct GraphFrameSignals {
    std::vector<PlottedSignal> all;
    std::vector<const PlottedSignal*> visible;
};

// What one frame of a graph draws.
struct PreparedGraphFrame {
    GraphFrameSignals signals;
    std::optional<std::string> warning;  // the signal index's, when the graph's signals changed
    bool pending = false;                // some series has not reached the newest frame yet
};

// Prepares a graph's frame: refreshes its signal index, drops hidden keys it no
// longer plots, gives new signals their colours, takes the pushed sources'
// samples, decodes the new frames, sets the time window (following the newest
// frame while measuring, else fitted on request or at first) and rebuilds the
// drawing buffers for a body `width` points wide, the signal list included.
PreparedGraphFrame prepare_graph_frame(GraphState& state, const GraphPanelContext& context, float width);

// Whether any visible signal has points to draw in the window shown.
bool any_visible_drawing(const GraphFrameSignals& signals);

}  // namespace narvo
