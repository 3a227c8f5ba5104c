#pragma once

// The window's side of transmission: the TX worker started and stopped with
// the measurement, and the per-frame step that carries out a Transmit tab's
// send request and applies the worker's reports.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Starts the TX worker over the measurement's open inputs (any earlier
// worker is stopped first) and hands it the periodic schedule. Called once a
// measurement has started.
void start_tx_worker(AnalyzerApp& app);
// Stops the worker, applies its last reports and forgets the schedule sent.
void stop_tx_worker(AnalyzerApp& app);
// Once per GUI frame: the pending send request of a Transmit tab, then the
// worker's reports and, while measuring, the periodic schedule.
void transmit_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
