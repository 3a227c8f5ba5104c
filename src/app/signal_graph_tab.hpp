#pragma once

// The Signal Graph tab body as the tab viewer draws it.

#include <cstdint>

namespace narvo {

class AnalyzerApp;

// Draws graph `instance` (drawing code) and keeps what it asks of the window
// in `AnalyzerApp::signal_graphs`.
void signal_graph_tab_body(AnalyzerApp& app, std::uint64_t instance);

}  // namespace narvo
