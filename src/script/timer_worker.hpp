#pragma once

// The script timer worker: runs the `on timer` blocks of the armed scripts on
// a fixed grid of deadlines, on its own snapshot of the workspace, sends their
// frames straight to the TX worker and reports log lines and the scripts it
// ended to the window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/channel.hpp"
#include "dbc/database.hpp"
#include "script/runtime.hpp"
#include "script/workspace.hpp"
#include "transmit/worker.hpp"

namespace narvo {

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
