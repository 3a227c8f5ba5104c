#pragma once

// Transmission joined to the window. The window thread's half of the TX
// worker: single frames queued for it, its periodic schedule kept in step
// with the armed rows of every Transmit tab, its reports applied, the worker
// stopped; these operations take the state they read and write and hand
// console lines and the frames that went out back. The host side: the
// worker's tap on the live road, which starts and stops it with the
// measurement, and the per-frame step that carries out a Transmit tab's send
// request; these take the window's `TransmitContext` and apply what comes back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/console_line.hpp"
#include "base/console_sink.hpp"
#include "measure/engine.hpp"
#include "measure/live_tap.hpp"
#include "transmit/editor_json.hpp"
#include "transmit/worker.hpp"

namespace narvo {

// The window-side transmit state: the running worker (if any) and the
// fingerprint of the schedule last sent to it.
struct TxWindowSide {
    std::optional<TxWorkerHandle> worker;
    std::string periodic_tx_fingerprint;
};

// What the window keeps for transmission: every Transmit tab's state by
// instance number, the worker side and the send a tab asked for this frame.
struct TransmitTabs {
    TxEditorStates tx_editor_states;
    TxWindowSide side;
    std::optional<std::uint64_t> pending_tx_send;
};

// What the measurement tells these operations.
struct TxMeasurementView {
    bool running = false;
    std::set<BusNumber> open_buses;  // logical buses of the open inputs
};

// What an operation hands back to the window.
struct TxWindowOutput {
    struct Line {
        ConsoleLevel level;
        std::string text;
        friend bool operator==(const Line&, const Line&) = default;
    };
    std::vector<Line> console;
    std::vector<CanFrame> sent_frames;  // for the live frame intake, in send order
    std::vector<TxWorkerEvent> script_timer_reports;  // sends of script timers
    std::vector<TxWorkerEvent> log_stream_reports;    // sends and ends of Log Stream runs
    bool repaint = false;
};

// The frame of a tab's send request: from its selected row (whose identifier
// is then written back from the editor's text) or else from the editor's
// fields, with the origin naming the tab and row. A refusal ("Invalid TX ID:
// {}", "Byte {}: {}") goes to the tab's status line and gives nothing.
std::optional<std::pair<CanFrame, TxOrigin>> prepare_tx_send(TxEditorState& state, std::uint64_t instance);

// Queues one frame for the worker on behalf of Transmit tab `instance`;
// whether it was queued.
bool queue_tx_frame(TxWindowSide& side, TxEditorStates& states, const TxMeasurementView& measurement,
                    std::uint64_t instance, CanFrame frame, TxOrigin origin, TxWindowOutput& out);

// Rebuilds the schedule from every tab; sends it when its fingerprint changed.
// An armed row that cannot be scheduled is named in its tab's status line.
void update_periodic_tx_schedule(TxWindowSide& side, TxEditorStates& states, TxWindowOutput& out);

// Applies one worker event: status lines, auto-increment of the sent row,
// console lines, sent frames for the live intake.
void handle_tx_worker_event(TxEditorStates& states, TxWorkerEvent event, TxWindowOutput& out);

// Drains the worker's events, then refreshes the schedule while measuring.
void pump_tx_worker_events(TxWindowSide& side, TxEditorStates& states, const TxMeasurementView& measurement,
                           TxWindowOutput& out);

// Shuts the worker down, applies its last events and clears the fingerprint.
void stop_tx_worker(TxWindowSide& side, TxEditorStates& states, TxWindowOutput& out);

// What transmission reads and writes beside the Transmit tabs' state.
struct TransmitContext {
    TransmitTabs& tabs;
    MeasurementEngine& measurement;
    bool measuring = false;
    ConsoleSink console;
    // The queues of the worker's reports for the other senders, each its
    // owner's: the script engine's (script timers) and the Log Stream's (its runs).
    std::vector<TxWorkerEvent>* script_timer_reports = nullptr;
    std::vector<TxWorkerEvent>* log_stream_reports = nullptr;
};

// The TX worker's tap: at the measurement's start it starts the worker over
// the open inputs (any earlier worker is stopped first) and hands it the
// periodic schedule; at the stop, before the final drain, it stops the
// worker, so the worker's last sends are logged. The tap asks for its
// context at each turn.
std::unique_ptr<LiveTap> transmit_live_tap(std::function<TransmitContext()> context);
// Whether the measurement runs and which buses its open inputs carry.
TxMeasurementView tx_measurement_view(const TransmitContext& context);
// Stops the worker, applies its last reports and forgets the schedule sent.
void stop_tx_worker(const TransmitContext& context);
// Queues one frame for immediate transmission on behalf of Transmit tab 1;
// refusals ("Cannot transmit: hardware not started.", a bus without an open
// input) and failures are console lines. Whether the frame was queued.
bool queue_tx_frame_now(const TransmitContext& context, CanFrame frame);
// Once per GUI frame: the pending send request of a Transmit tab, then the
// worker's reports and, while measuring, the periodic schedule. Returns
// whether the window should draw again.
bool transmit_step(const TransmitContext& context);

}  // namespace narvo
