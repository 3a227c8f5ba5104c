#pragma once

// The window's disk graph range loads (views/signal_graph/range_loads.hpp).

#include "views/signal_graph/range_loads.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// What the range loads read of the window: the graph feed, the graphs of the
// active workspace, a running log load and the whole-log statistics.
GraphRangeInputs graph_range_inputs(const AnalyzerApp& app);

// Once per GUI frame: the range load step, its errors on the console.
void run_graph_range_loads(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
