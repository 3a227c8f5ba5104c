#pragma once

// The window's calibration workspace: the sessions of the open project, the
// running XCP workers, and the state of the Calibration tab that is never
// written (search text, tune texts and results, expanded rows, selection,
// sort orders, display flags, and each session's run-time facts).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hardware/config.hpp"
#include "series/sample_history.hpp"
#include "xcp/definition_load.hpp"
#include "xcp/live_link.hpp"
#include "xcp/session.hpp"

namespace narvo {

// The sort of one table: `column` is the table's own column number;
// `direction` 0 ascending, 1 descending, 2 unsorted.
struct TableSortState {
    std::uint8_t column = 0;
    std::uint8_t direction = 2;

    friend bool operator==(const TableSortState&, const TableSortState&) = default;
};

struct XcpTuneStatus {
    std::optional<std::string> message;  // the last read-back failure of a tuned value
    bool read_back_failed = false;

    friend bool operator==(const XcpTuneStatus&, const XcpTuneStatus&) = default;
};

// The facts of one session that live only while the window runs.
struct XcpSessionRuntimeView {
    std::optional<std::string> problem;  // the last error or definition problem
    bool change_confirmed = false;       // the definition file changed: reload before connecting
    bool connect_blocked = false;        // the definition is unavailable or invalid
    XcpConnectionState connection = XcpConnectionState::Disconnected;
};

// What the Calibration tab asks of the window; applied after the dock area.
struct CalibrationAction {
    struct AddSession {};
    struct RemoveSession {
        std::string session_id;
    };
    struct SendRequest {
        std::string session_id;
        bool connect = true;  // Connect, else Disconnect
    };
    std::variant<AddSession, RemoveSession, SendRequest> body;
};

struct CalibrationState {
    XcpWorkspace workspace;
    XcpRuntimes runtimes;  // by session id

    std::string catalog_search;
    std::map<std::string, std::string> tune_inputs;  // by tune key (session id, NUL, variable key)
    std::map<std::pair<std::string, std::string>, XcpTuneStatus> tune_status;  // by session id and variable key
    std::set<std::string> expanded_rows;
    std::size_t selected_session = 0;
    TableSortState catalog_sort;
    TableSortState managed_sort;
    bool catalog_show_system = false;
    bool hex_display = false;
    bool catalog_hidden = false;
    std::map<std::string, XcpSessionRuntimeView> session_views;  // by session id
    XcpLatestValues live_values;  // by session id and variable key
    std::optional<CalibrationAction> pending_action;  // this frame's, applied after the dock area
    bool definition_busy = false;                     // a definition load runs
    std::vector<Receiver<XcpDefinitionLoad>> definition_loads;  // running loads, one message each
};

// The key of a session's tune text: session id, a NUL character, variable key.
std::string xcp_tune_key(std::string_view session_id, std::string_view variable_key);

// The run-time facts of a session (made on first use).
XcpSessionRuntimeView& session_view(CalibrationState& state, const std::string& session_id);
// Whether any session's worker is Connected or further.
bool any_xcp_session_connected(const CalibrationState& state);

// The (bus, identifier) pairs of the running sessions: command and data identifiers.
std::vector<std::pair<std::uint32_t, std::uint32_t>> running_xcp_id_pairs(const CalibrationState& state);

// Appends a new session (xcp/workspace.hpp) and selects it; its id.
std::string add_calibration_session(CalibrationState& state, const std::vector<HardwareChannelConfig>& inputs);
// Stops the session's worker and drops the session (the first with this id)
// with its tune texts, tune results, expanded rows and run-time facts.
void remove_calibration_session(CalibrationState& state, const std::string& session_id);
// The workspace of a newly opened project: every worker stopped, the window
// state back to its start.
void replace_calibration_workspace(CalibrationState& state, XcpWorkspace workspace);

}  // namespace narvo
