#pragma once

// Draws the value tiles layout of a graph (see tiles.hpp): the scope row,
// then one tile per visible signal, or a hint when none has points.

#include <span>

#include "plot/view.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/plotted.hpp"
#include "views/signal_graph/state.hpp"

namespace narvo {

void show_value_tiles(GraphState& state, const GraphPanelContext& ctx, std::span<const PlottedSignal* const> visible,
                      plot::Rect outer);

}  // namespace narvo
