#pragma once

// Joins the tabs of the active workspace: a frame picked in a Log Monitor
// marks and centres every Signal Graph, and a time picked in a graph moves
// every Log Monitor.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "views/log_monitor/view.hpp"
#include "views/signal_graph/tabs.hpp"

namespace narvo {

class AnalyzerApp;

// The marker a Log Monitor starts its draw with: that of the workspace's
// first graph (`workspace_graphs`: the graphs of the active workspace).
std::optional<double> log_monitor_jump_marker(const SignalGraphs& graphs, std::span<const std::uint64_t> workspace_graphs);
// Hands a Log Monitor's selection to every graph of the workspace.
void spread_log_monitor_selection(SignalGraphs& graphs, std::span<const std::uint64_t> workspace_graphs,
                                  const LogMonitorLink& link);
// The graphs' marks of frames that are gone: the "Log" line and the range band.
void forget_frame_marks(SignalGraphs& graphs);
// A time picked in a graph: every Log Monitor of the workspace
// (`workspace_monitors`) jumps to it.
void spread_graph_pick(SignalGraphs& graphs, std::uint64_t graph_instance, LogMonitorTabs& log_monitor,
                       std::span<const std::uint64_t> workspace_monitors, double time_s);

}  // namespace narvo
