#pragma once

// The Signal Graph tab body as the tab viewer draws it.

#include <cstdint>

namespace narvo {

class AnalyzerApp;
class AppTabViewer;

// Draws graph `instance` (drawing code) and keeps what it asks of the window
// in `AnalyzerApp::signal_graphs`; a CSV export whose path was chosen goes to
// the viewer's request slot.
void signal_graph_tab_body(AppTabViewer& viewer, std::uint64_t instance);

// The CSV button: asks for the target path; the answer prepares the export
// of the graph's visible signals (`SignalGraphs::csv_request`).
void choose_graph_csv_path(AnalyzerApp& app, std::uint64_t instance);

}  // namespace narvo
