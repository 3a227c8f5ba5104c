#pragma once

// The step that joins the TX worker (transmit/) to the window each frame.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// A Transmit tab's pending send, then the worker's reports and, while
// measuring, the periodic schedule; a repaint when anything changed.
void transmit_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
