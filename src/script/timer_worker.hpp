#pragma once

// The script timer worker: runs the `on timer` blocks of the armed scripts on
// a fixed grid of deadlines, on its own snapshot of the workspace, sends their
// frames straight to the TX worker and reports log lines and the scripts it
// ended to the window. The window stops it and takes its reports through the
// mailbox below.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "dbc/database.hpp"
#include "platform/thread_cpu_time.hpp"
#include "script/workspace.hpp"
#include "transmit/worker.hpp"

namespace narvo {

// Log reports of the timer worker waiting for the window beyond this are dropped and counted.
inline constexpr std::size_t kMaxPendingWorkerLogs = 10'000;

struct ScriptWorkerStop {};

struct ScriptWorkerStopped {
    std::string status_text;
    std::size_t script_index = 0;
    std::string script_name;
    std::uint64_t run_number = 0;
};
using ScriptWorkerReport = std::variant<ScriptWorkerStopped, ScriptLogEntry>;

// Counts shared by the worker and the window: Log reports not yet taken and dropped.
struct ScriptWorkerLogCounts {
    std::atomic<std::size_t> pending{0};
    std::atomic<std::uint64_t> dropped{0};
};

struct ScriptWorkerHandle {
    Sender<ScriptWorkerStop> commands;
    Receiver<ScriptWorkerReport> reports;
    std::shared_ptr<ScriptWorkerLogCounts> log_counts;
    std::thread thread;
};

struct TimerSlot {
    std::size_t script_index = 0;
    std::uint64_t period_ms = 0;
    ScriptClock::time_point deadline;
    friend bool operator==(const TimerSlot&, const TimerSlot&) = default;
};

// The next deadline after a tick: one step (the period, at least 1 ms) added,
// then more while the deadline is not later than `now`; saturating.
ScriptClock::time_point next_timer_deadline(ScriptClock::time_point deadline, std::uint64_t period_ms,
                                            ScriptClock::time_point now);

// One slot per distinct period of every enabled, armed and active script.
std::vector<TimerSlot> build_timer_schedule(const ScriptWorkspaceState& copy, ScriptClock::time_point start);

struct ScriptWorkerInputs {
    ScriptWorkspaceState copy;
    DbcDatabaseMap dbcs;
    std::uint32_t default_bus = 1;
    std::optional<Sender<TxWorkerCommand>> tx;
    Receiver<ScriptWorkerStop> commands;
    Sender<ScriptWorkerReport> reports;
    std::shared_ptr<ScriptWorkerLogCounts> log_counts;
    // The processor time of the calling thread (the window's runtime clock).
    std::chrono::nanoseconds (*clock)() = thread_cpu_time;
};

// The thread body; returns on a stop command or when the command channel
// closes, looking for them between ticks and between the blocks of a tick.
void run_script_worker_loop(ScriptWorkerInputs inputs);

}  // namespace narvo
