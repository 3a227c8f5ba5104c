#pragma once

// The XCP variables a Signal Graph plots, as the graph describes them: label
// "XCP::{session name}::{element name}", bus "XCP Bus {channel}", the A2L
// unit, and the value kind of the access type. A source whose session or
// variable is gone is listed but not plotted.

#include <cstdint>
#include <vector>

#include "views/calibration/state.hpp"
#include "views/signal_graph/pushed_sources.hpp"

namespace narvo {

std::vector<GraphPushedSource> xcp_graph_sources(const CalibrationState& state, std::uint64_t graph);

}  // namespace narvo
