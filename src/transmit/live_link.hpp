#pragma once

// Transmission joined to the live measurement: the TX worker started and
// stopped with the measurement through its tap on the live road, and the
// per-frame step that carries out a Transmit tab's send request and applies
// the worker's reports.

#include <functional>
#include <memory>

#include "base/console_sink.hpp"
#include "measure/engine.hpp"
#include "measure/live_tap.hpp"
#include "transmit/window_side.hpp"

namespace narvo {

// What transmission reads and writes beside the Transmit tabs' state.
struct TransmitContext {
    TransmitTabs& tabs;
    MeasurementEngine& measurement;
    bool measuring = false;
    ConsoleSink console;
};

// The TX worker's tap: at the measurement's start it starts the worker over
// the open inputs (any earlier worker is stopped first) and hands it the
// periodic schedule; at the stop, before the final drain, it stops the
// worker, so the worker's last sends are logged. The tap asks for its
// context at each turn.
std::unique_ptr<LiveTap> transmit_live_tap(std::function<TransmitContext()> context);
// Stops the worker, applies its last reports and forgets the schedule sent.
void stop_tx_worker(const TransmitContext& context);
// Queues one frame for immediate transmission on behalf of Transmit tab 1;
// refusals ("Cannot transmit: hardware not started.", a bus without an open
// input) and failures are console lines.
void queue_tx_frame_now(const TransmitContext& context, CanFrame frame);
// Once per GUI frame: the pending send request of a Transmit tab, then the
// worker's reports and, while measuring, the periodic schedule. Returns
// whether the window should draw again.
bool transmit_step(const TransmitContext& context);

}  // namespace narvo
