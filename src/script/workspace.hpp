#pragma once

// The script workspace: the user's scripts, the declared system variables and
// the settings, stored in projects and App Builder packages, plus what lives
// only in memory while scripts run: the runtime lists, the start times, the
// event index and the cells shared with every copy of the record (the timer
// worker's snapshot): the system-variable store, the execution lock, the
// sample queue, the measurement epoch, the payloads scripts last sent and the
// window's turn at running blocks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fair_mutex.hpp"
#include "script/event_index.hpp"
#include "script/guarded_cell.hpp"
#include "script/window_turn.hpp"

namespace narvo {

using ScriptClock = std::chrono::steady_clock;

struct SystemVariable {
    std::string name;
    double initial_value = 0.0;
    friend bool operator==(const SystemVariable&, const SystemVariable&) = default;
};

// The editor section of a script: 0 start/stop, 1 timer, 2 msg/sig, 3 fn
// (larger values are shown as fn).
using ScriptSection = std::uint8_t;
inline constexpr ScriptSection kSectionStartStop = 0;
inline constexpr ScriptSection kSectionTimer = 1;
inline constexpr ScriptSection kSectionMsgSig = 2;
inline constexpr ScriptSection kSectionFn = 3;

// A number no other script item of this process had.
std::uint64_t next_script_identity();

struct ScriptItem {
    // Stored, in this order.
    std::string name;
    bool enabled = false;
    bool running = false;  // armed by the user
    std::string source;    // the joined source that runs
    std::string source_start_stop;
    std::string source_timer;
    std::string source_msg_sig;
    std::string source_fn;
    // In memory only.
    std::optional<std::string> error_text;  // the last syntax check's failure
    std::uint64_t run_number = 0;           // starts so far
    ScriptSection current_section = kSectionStartStop;
    bool active = false;                    // started and not stopped since
    // Whether the joined source was ever cut from sections or into them: only a
    // stored item that never had sections is cut into sections.
    bool sections_known = false;
    // Which script this is while the program runs, wherever the list moves it
    // (a copy is the same script); never stored.
    std::uint64_t identity = next_script_identity();

    // Cuts a source stored without sections into the four sections (once),
    // then joins the non-blank trimmed sections with a blank line into
    // `source`; four blank sections give an empty source. Returns whether
    // `source` changed.
    bool sync_sections();
    // Cuts `source` into the four sections when all four are blank.
    void split_legacy_source();
};

enum class ScriptLogKind : std::uint8_t { Info = 0, Pass = 1, Fail = 2, Event = 3 };

struct ScriptLogEntry {
    std::string time_text;  // local "%H:%M:%S"
    std::string script_name;
    std::string message;
    std::uint64_t run_number = 0;
    ScriptLogKind kind = ScriptLogKind::Info;
    friend bool operator==(const ScriptLogEntry&, const ScriptLogEntry&) = default;
};

struct ScriptActionEntry {
    std::string time_text;
    std::string script_name;
    std::string action;  // "send_message", "set_signal" or "mark_event"
    std::string detail;  // the canonical call text, or the marker text
    std::uint64_t run_number = 0;
    std::uint64_t script = 0;  // the identity of the script that queued it
    friend bool operator==(const ScriptActionEntry&, const ScriptActionEntry&) = default;
};

struct SystemVariableSample {
    std::string name;
    std::uint64_t time_us = 0;  // since the measurement epoch, saturating
    double value = 0.0;
    friend bool operator==(const SystemVariableSample&, const SystemVariableSample&) = default;
};

inline constexpr std::size_t kMaxSystemVariableSamples = 100'000;
// Actions waiting for execution beyond this are refused.
inline constexpr std::size_t kMaxPendingScriptActions = 65'536;

using SystemVariableValues = std::map<std::string, double, std::less<>>;
// (bus, identifier) -> the payload scripts last sent there.
using SentPayloads = std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>>;

// The cells every copy of a workspace shares.
struct ScriptSharedCells {
    GuardedCell<SystemVariableValues> store;
    // At most one block run (or reset) at a time; waiters take turns in order.
    GuardedCell<bool, FairMutex> execution;
    GuardedCell<std::deque<SystemVariableSample>> samples;
    GuardedCell<std::optional<ScriptClock::time_point>> epoch;
    GuardedCell<SentPayloads> sent_payloads;
    // While the window runs frame blocks, the timer worker starts none.
    ScriptWindowTurn window_turn;
};

// What the external-AI guide lists of the DBCs.
enum class ScriptDbcContext : std::uint8_t { None = 0, GraphSignals = 1, SpecificBus = 2, AllLoadedBuses = 3 };

// The stored fields of a script workspace, in this order (project key
// "script_workspace" and App Builder packages, script/stored_form.hpp).
struct ScriptWorkspaceRecord {
    std::vector<ScriptItem> scripts;
    std::optional<std::uint64_t> selected_script;
    std::string library_search;
    std::uint64_t max_runtime_logs = 500;
    float left_width = 250.0f;
    std::vector<SystemVariable> system_variables;
};

// A script workspace: its stored record and what only the running window holds.
struct ScriptWorkspaceState : ScriptWorkspaceRecord {
    ScriptWorkspaceRecord& record() { return *this; }
    const ScriptWorkspaceRecord& record() const { return *this; }

    // In memory only.
    std::string status_text;
    std::deque<ScriptLogEntry> runtime_log;
    std::deque<ScriptLogEntry> console_queue;
    std::vector<ScriptActionEntry> action_queue;
    std::map<std::size_t, ScriptClock::time_point> script_start_times;
    ScriptEventIndex event_index;
    // Set by whoever changes a joined source or the script list: the event
    // index is checked against the sources only then.
    bool sources_dirty = true;
    std::shared_ptr<ScriptSharedCells> cells = std::make_shared<ScriptSharedCells>();
    // Actions refused since the runtime last reported them.
    std::uint64_t refused_actions = 0;

    // Choices of the external-AI guide.
    bool ai_include_api = false;
    bool ai_include_script = false;
    bool ai_include_system_variables = false;
    ScriptDbcContext ai_dbc_context = ScriptDbcContext::AllLoadedBuses;
    std::optional<std::int32_t> ai_dbc_bus;

    // The default workspace: the three built-in scripts, the four CRC variables.
    static ScriptWorkspaceState make_default();

    // The bound of the log lists: clamp(max_runtime_logs, 1, 20000).
    [[nodiscard]] std::size_t log_bound() const;
    // Whether `name` is declared.
    [[nodiscard]] bool declares(std::string_view name) const;
    // The names of the declared system variables.
    [[nodiscard]] std::vector<std::string> declared_names() const;
    // A copy for another thread: the scripts, declarations, settings and start
    // times, empty runtime lists, the same shared cells.
    [[nodiscard]] ScriptWorkspaceState snapshot() const;
};

// The three built-in scripts: "Startup Check", "crc_equation", "crc_func".
std::vector<ScriptItem> default_script_items();

// Joins the sections as sync_sections does.
void append_script_section_block(std::string& section, std::string_view block);

// Reloads every current value from the declarations, under the execution lock.
void reset_system_variable_store(ScriptWorkspaceState& workspace);
// A copy of all current values (a broken store is used all the same).
SystemVariableValues copy_system_variables(ScriptWorkspaceState& workspace);

// The local wall-clock time "%H:%M:%S".
std::string script_time_text();

// A line of the script's runtime log and the Console's queue, its message cut
// where it was made (base/line_cut.hpp): by push_script_log, here or on the
// timer worker, or by the runtime's own lines.
void add_script_log_entry(ScriptWorkspaceState& workspace, ScriptLogEntry entry);
// A line of `script_name`, the script at `script_index`, under its run number
// (none for a run of no script in the list).
void push_script_log(ScriptWorkspaceState& workspace, std::size_t script_index, std::string_view script_name,
                     ScriptLogKind kind, std::string_view message);
// A line of the run named here, as an executed action's line names the run that queued it.
void push_script_run_log(ScriptWorkspaceState& workspace, std::string_view script_name, std::uint64_t run_number,
                         ScriptLogKind kind, std::string_view message);
// A line of the runtime's own (no script's), as a failure.
void push_runtime_line(ScriptWorkspaceState& workspace, std::string_view message);
// Appends an action of `script_name`, the script at `script_index`, under its
// run number and identity; beyond kMaxPendingScriptActions it is refused and counted.
void push_script_action(ScriptWorkspaceState& workspace, std::size_t script_index, std::string_view script_name,
                        std::string_view action, std::string detail);
void trim_script_logs(ScriptWorkspaceState& workspace);
void record_system_variable_sample(ScriptWorkspaceState& workspace, std::string_view name, double value);

// Measurement start: the epoch set, the sample queue emptied and seeded with
// every current value at time 0 (skipped when the store is broken).
void begin_script_measurement(ScriptWorkspaceState& workspace, ScriptClock::time_point start);
// Measurement stop: the epoch unset.
void end_script_measurement(ScriptWorkspaceState& workspace);

}  // namespace narvo
