#pragma once

// Draws a graph's toolbar row (see toolbar.hpp): the list's collapse button,
// the layouts, Fit and the delta cursors with their readout, and at the right
// edge the bookmarks with their popup, the background switch and the export.

#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

// Draws the row into the area `width` wide whose top-left corner is the
// cursor. `export_enabled`: the CSV export may start now.
void show_graph_toolbar(GraphState& state, const GraphPanelContext& ctx, bool export_enabled, float width, GraphRequests& out);

}  // namespace narvo
