#pragma once

// The step that joins the App Builder runtime (app_builder/) to the window each frame.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// The measurement starts and stops still waiting, the timers, then the queued
// requests; while a timer runs the window draws again within 25 ms.
void app_builder_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
