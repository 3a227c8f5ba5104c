#pragma once

// Joins the tabs of the active workspace: a frame picked in a Log Monitor
// marks and centres every Signal Graph, and a time picked in a graph moves
// every Log Monitor.

#include <cstdint>
#include <optional>

#include "views/log_monitor/tab_state.hpp"

namespace narvo {

class AnalyzerApp;

// The marker a Log Monitor starts its draw with: that of the workspace's first graph.
std::optional<double> log_monitor_jump_marker(AnalyzerApp& app);
// Hands a Log Monitor's selection to every graph of the workspace.
void spread_log_monitor_selection(AnalyzerApp& app, const LogMonitorLink& link);
// A time picked in a graph: every Log Monitor of the workspace jumps to it.
void spread_graph_pick(AnalyzerApp& app, std::uint64_t graph_instance, double time_s);

}  // namespace narvo
