#pragma once

// The TX worker: the one thread through which every frame the program puts on
// a bus is sent while a measurement runs. It takes single frames, the periodic
// schedule of all Transmit tabs and Log Stream runs on its command channel,
// sends through the back ends of the running measurement and reports every
// attempt on its event channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"

namespace narvo {

using TxClock = std::chrono::steady_clock;

// Who asked for a transmission; carried through the worker untouched.
struct TxOriginTransmitTab {
    std::uint64_t instance = 1;
    std::optional<std::uint64_t> row;
    friend bool operator==(const TxOriginTransmitTab&, const TxOriginTransmitTab&) = default;
};
struct TxOriginLogStream {
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
    friend bool operator==(const TxOriginLogStream&, const TxOriginLogStream&) = default;
};
struct TxOriginScriptTimer {
    std::uint64_t script_index = 0;
    friend bool operator==(const TxOriginScriptTimer&, const TxOriginScriptTimer&) = default;
};
using TxOrigin = std::variant<TxOriginTransmitTab, TxOriginLogStream, TxOriginScriptTimer>;

// One periodic row as the window hands it over.
struct PeriodicTxEntry {
    CanFrame frame;
    TxOrigin origin;
    std::vector<bool> auto_increment_mask;
    std::chrono::milliseconds period{100};
    std::pair<std::uint64_t, std::uint64_t> key;  // (instance, row index)
    friend bool operator==(const PeriodicTxEntry&, const PeriodicTxEntry&) = default;
};

namespace tx_command {
struct SendFrame {
    CanFrame frame;
    TxOrigin origin;
};
struct UpdatePeriodic {
    std::vector<PeriodicTxEntry> entries;
};
struct StartLogStream {
    std::vector<CanFrame> frames;
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
    double speed = 1.0;
    bool source_finished = false;
};
struct QueueLogStreamFrames {
    std::vector<CanFrame> frames;
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
};
struct FinishLogStreamSource {
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
};
struct StopLogStream {
    std::uint64_t stream_id = 0;
};
struct Shutdown {};
}  // namespace tx_command

using TxWorkerCommand =
    std::variant<tx_command::SendFrame, tx_command::UpdatePeriodic, tx_command::StartLogStream,
                 tx_command::QueueLogStreamFrames, tx_command::FinishLogStreamSource, tx_command::StopLogStream,
                 tx_command::Shutdown>;

namespace tx_event {
// One transmission attempt: the frame exactly as handed to the back end.
struct Transmitted {
    CanFrame frame;
    TxOrigin origin;
    std::expected<void, std::string> result;
};
struct LogStreamFinished {
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
};
}  // namespace tx_event

using TxWorkerEvent = std::variant<tx_event::Transmitted, tx_event::LogStreamFinished>;

// Sends one frame on one open input; the call takes the back end's lock for
// the duration of the transmit only. An empty function means the back end is
// no longer usable.
using TxTransmitFunction = std::function<std::expected<void, std::string>(const CanFrame&)>;

// One open input of the measurement: its logical bus and how to send on it.
struct TxBackendLink {
    BusNumber bus = 1;
    TxTransmitFunction transmit;
};

// A periodic entry with the worker's own copy of the frame and its due time.
struct ScheduledTxEntry {
    PeriodicTxEntry entry;
    CanFrame working_frame;
    TxClock::time_point next_due;
};

// One Log Stream replay in progress.
struct LogStreamRun {
    std::uint64_t stream_id = 0;
    std::uint64_t run_id = 0;
    std::deque<CanFrame> frames;
    double speed = 1.0;
    bool source_finished = false;
    std::optional<std::pair<TxClock::time_point, std::uint64_t>> first_anchor;
    std::optional<std::pair<TxClock::time_point, std::uint64_t>> last_anchor;
    std::optional<TxClock::time_point> next_due;

    // Computes next_due when it is absent and frames wait.
    void update_next_due(TxClock::time_point now);
};

struct TxWorkerState {
    std::vector<ScheduledTxEntry> periodic;
    std::vector<LogStreamRun> runs;
};

struct TxWorkerStart {
    Receiver<TxWorkerCommand> commands;
    Sender<TxWorkerEvent> events;
    std::vector<TxBackendLink> backends;
    TxClock::time_point start;
};

// The thread body; returns on Shutdown or once every command sender is gone.
void run_tx_worker(TxWorkerStart start);

// Applies one command; true only for Shutdown.
bool handle_tx_worker_command(TxWorkerCommand command, TxWorkerState& state, const std::vector<TxBackendLink>& backends,
                              TxClock::time_point start, const Sender<TxWorkerEvent>& events);

// Sends every frame of a Log Stream run that falls due before the worker
// could wake again (one wait per burst, not per frame); false when the back
// end refused one.
bool send_due_log_stream_frames(LogStreamRun& run, const std::vector<TxBackendLink>& backends,
                                TxClock::time_point start, const Sender<TxWorkerEvent>& events);

// Stamps, sends and reports one frame; true when the back end accepted it.
bool transmit_on_bus(const TxOrigin& origin, CanFrame frame, const std::vector<TxBackendLink>& backends,
                     TxClock::time_point start, const Sender<TxWorkerEvent>& events);

// The window's handle on a running worker. A handle that goes away while its
// worker still runs shuts the worker down and waits for it.
struct TxWorkerHandle {
    TxWorkerHandle(Sender<TxWorkerCommand> command_sender, Receiver<TxWorkerEvent> event_receiver, std::thread worker);
    TxWorkerHandle(TxWorkerHandle&&) noexcept = default;
    TxWorkerHandle& operator=(TxWorkerHandle&& other) noexcept;
    ~TxWorkerHandle();

    Sender<TxWorkerCommand> commands;
    Receiver<TxWorkerEvent> events;
    std::thread thread;
};

// Creates both channels and starts the worker thread.
std::expected<TxWorkerHandle, std::string> spawn_tx_worker(std::vector<TxBackendLink> backends,
                                                           TxClock::time_point start);

// Sends Shutdown, joins the thread and returns the events still queued.
std::vector<TxWorkerEvent> shut_down_tx_worker(TxWorkerHandle& handle);

}  // namespace narvo
