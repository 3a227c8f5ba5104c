#pragma once

// The window's series store (`SignalGraphs::series`): what the window tells
// it, so that its own rule keeps the plotted series in step with the DBCs, the
// frames on show and the measurement, and which signals the graphs plot.

#include <filesystem>
#include <optional>

namespace narvo {

class AnalyzerApp;

// The recorded session whose range loads supply the graphs: the one the
// window holds while no measurement runs.
std::optional<std::filesystem::path> disk_backed_series(const AnalyzerApp& app);

// Reports the series' origin to the store (a store that empties itself also
// ends the disk graph range loads) and hands it every graph's plotted signals.
// Called before the store is read or extended.
void sync_graph_series(AnalyzerApp& app);

}  // namespace narvo
