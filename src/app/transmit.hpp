#pragma once

// The window's side of transmission: the TX worker started and stopped with
// the measurement through its tap on the live road, and the per-frame step
// that carries out a Transmit tab's send request and applies the worker's
// reports.

#include <memory>

#include "measure/live_tap.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// The TX worker's tap: at the measurement's start it starts the worker over
// the open inputs (any earlier worker is stopped first) and hands it the
// periodic schedule; at the stop, before the final drain, it stops the
// worker, so the worker's last sends are logged.
std::unique_ptr<LiveTap> transmit_live_tap(AnalyzerApp& app);
// Stops the worker, applies its last reports and forgets the schedule sent.
void stop_tx_worker(AnalyzerApp& app);
// Once per GUI frame: the pending send request of a Transmit tab, then the
// worker's reports and, while measuring, the periodic schedule.
void transmit_step(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
