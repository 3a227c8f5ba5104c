#pragma once

// What the window gives the Signal Graph tabs to keep their series store in
// step (views/signal_graph/feed.hpp).

#include "views/signal_graph/feed.hpp"

namespace narvo {

class AnalyzerApp;

// The window's DBCs, frame list, measurement and recorded session.
GraphFeed graph_feed(const AnalyzerApp& app);

}  // namespace narvo
