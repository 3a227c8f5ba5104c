#pragma once

// The step that joins the script engine (script/) to the window each frame.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// The scripts' step of one GUI frame (before the live intake): the timer
// worker's TX reports, arming, the timer worker, actions, Console lines and
// system-variable samples.
void script_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
