#pragma once

// Disk graph range loads in the window: while the window shows a recorded
// session whose frames are mostly on disk (a finished recording or a loaded
// session, or the live one while the Log Monitor does not follow the newest
// frames), the plotted signals' series over the whole session are decoded
// from its chunk files by a loader thread and merged into the series store as
// its batches arrive.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Once per GUI frame: merges what the running load sent, then starts the load
// the visible graphs need (replacing a running one that does not cover it).
void run_graph_range_loads(AnalyzerApp& app, WindowPort& window);

// Starts the load the visible graphs need, if any (the request half of the step).
void request_graph_ranges(AnalyzerApp& app);

}  // namespace narvo
