#pragma once

// The window's side of a measurement: start and stop from the window record,
// the live intake of each GUI frame, and the start-up recovery of an
// interrupted temporary log.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Starts a measurement over the window's hardware inputs (refused while a
// file operation runs), with the window's taps on the live road (the TX
// worker's start and stop); every outcome goes to the console.
void start_measurement(AnalyzerApp& app);
// Ends the running measurement; the finished temporary log becomes the
// window's current log.
void stop_measurement(AnalyzerApp& app);
// One GUI frame of live intake while measuring: drain, taps, reorder,
// release, ingest; asks for a repaint at once when frames were released and
// every 16 ms while frames can arrive. While idle, the taps' idle turn. Once
// the poll returned, each tap's turn after the intake.
// The frame step of the capture drain (app/steps/frame_steps.hpp).
void run_live_intake(AnalyzerApp& app, WindowPort& window);
// At start-up without a file argument: repairs an interrupted temporary log
// (leaving the Recovered Log notice) or restores the last one when asked to.
void recover_log_session_at_startup(AnalyzerApp& app);
// At start-up with a file argument: an interrupted temporary log is repaired
// and kept aside as a recovered log, not loaded over the file; the Recovered
// Log notice says where it is.
void keep_interrupted_log_at_startup(AnalyzerApp& app);

}  // namespace narvo
