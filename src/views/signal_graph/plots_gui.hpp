#pragma once

// The plots of a graph's body, one per layout but the value tiles (drawing
// code): each draws the frame's signals in the plot area `outer` over the
// time window `x` and handles the pointer over it.

#include "plot/view.hpp"
#include "views/signal_graph/frame_signals.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// The visible signals on one value axis fitted to their values.
void show_shared_plot(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                      plot::Range x, GraphRequests& out);
// The visible signals on one axis of 0..1, each fitted to its own range.
void show_overlay_plot(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                       plot::Range x, GraphRequests& out);
// Each visible signal in a lane of its own with its own value axis, over one time axis.
void show_stacked_lanes(GraphState& state, const GraphPanelContext& ctx, const GraphFrameSignals& signals, plot::Rect outer,
                        plot::Range x, GraphRequests& out);
// The shared and overlay plots with every signal hidden: an empty plot over
// the graph's time window (0..10 s before it has one) and values 0..1.
void show_empty_plot(const GraphState& state, const plot::Rect& outer);

}  // namespace narvo
