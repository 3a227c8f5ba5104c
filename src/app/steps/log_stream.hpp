#pragma once

// The window's side of the Log Stream tabs: the step of every GUI frame (the
// worker's reports on the streams, then the loaders and the schedule), the
// request a tab raised this frame and the dialog that picks Source Logs.

#include <cstdint>

#include "log_stream/control.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

void log_stream_step(AnalyzerApp& app, WindowPort& window);
void apply_log_stream_tab_request(AnalyzerApp& app, LogStreamTabRequest request);
// Asks for Source Logs (files and .nrvlog folders) for tab `instance`.
void pick_source_logs(AnalyzerApp& app, std::uint64_t instance);

}  // namespace narvo
