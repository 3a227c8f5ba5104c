#pragma once

// The step that joins the XCP sessions (xcp/) to the window: their turn each
// frame, the Calibration tab's action applied, and their part in a
// measurement's start and stop.

#include <functional>

namespace narvo {

class AnalyzerApp;
class WindowPort;

// A finished definition load applied, the Log Monitor's XCP frame
// identifiers made again when a session's transport changed, workers' events applied, their DAQ samples pushed into the series store
// while measuring, their traffic queued on the live road; a repaint after
// 100 ms while any worker runs.
void calibration_step(AnalyzerApp& app, WindowPort& window);
// The Calibration tab's action of this frame: a session added or removed,
// or the selected session connected or disconnected (its bus opened first;
// a refusal stops the session with its text).
void apply_calibration_action(AnalyzerApp& app);
// A measurement started: the running sessions' traffic intervals open at 0.
void open_xcp_traffic_at_measurement_start(AnalyzerApp& app);
// Runs a measurement stop: the running sessions' traffic intervals close at the stop time; the sessions whose DAQ runs are noted, the
// measurement is stopped (its tap sends their DAQ stop), and the window waits
// for their DAQ to stop within the settle time; those that do not are stopped.
void stop_measurement_and_settle_daq(AnalyzerApp& app, const std::function<void()>& stop);

}  // namespace narvo
