#pragma once

// The window thread's half of transmission: queueing single frames for the
// TX worker, keeping the worker's periodic schedule in step with the armed
// rows of every Transmit tab, applying the worker's reports and stopping it.
// The window passes in the state these operations read and write; console
// lines and the frames that went out are handed back for it to apply.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/console_line.hpp"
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
    // The Log Stream and script-timer reports of the last transmit step, for
    // their owners to read in the same window update.
    std::vector<TxWorkerEvent> unclaimed_events;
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
    std::vector<TxWorkerEvent> other_events;  // Log Stream and script-timer reports
    bool repaint = false;
};

// The frame of a tab's send request: from its selected row (whose identifier
// is then written back from the editor's text) or else from the editor's
// fields, with the origin naming the tab and row. A refusal ("Invalid TX ID:
// {}", "Byte {}: {}") goes to the tab's status line and gives nothing.
std::optional<std::pair<CanFrame, TxOrigin>> prepare_tx_send(TxEditorState& state, std::uint64_t instance);

// Queues one frame for the worker on behalf of Transmit tab `instance`.
void queue_tx_frame(TxWindowSide& side, TxEditorStates& states, const TxMeasurementView& measurement,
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

}  // namespace narvo
