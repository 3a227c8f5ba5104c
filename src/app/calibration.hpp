#pragma once

// The window's turn of the calibration sessions each frame (views/calibration/runtime_events.hpp).

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Workers' events applied, their DAQ samples pushed into the series store
// while measuring, their traffic queued on the live road; a repaint after
// 100 ms while any worker runs.
void calibration_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
