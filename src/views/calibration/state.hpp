#pragma once

// What the Calibration tab keeps in memory only, beside the window's XCP
// sessions (xcp/window_link.hpp): the search text, tune texts, expanded rows,
// selected session, sort orders, display flags, the action raised this frame,
// and what the panes keep between frames.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hardware/config.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

// The sort of one table: `column` is the table's own column number;
// `direction` 0 ascending, 1 descending, 2 unsorted.
struct TableSortState {
    std::uint8_t column = 0;
    std::uint8_t direction = 2;

    friend bool operator==(const TableSortState&, const TableSortState&) = default;
};

// What the Calibration tab asks of the window; applied after the dock area.
struct CalibrationAction {
    struct AddSession {};
    struct RemoveSession {
        std::string session_id;
    };
    struct LoadElf {
        std::string session_id;
        std::filesystem::path path;
    };
    struct LoadA2l {
        std::string session_id;
        std::filesystem::path path;
    };
    struct SaveA2l {
        std::string session_id;
        std::filesystem::path path;
    };
    struct ReloadDefinition {
        std::string session_id;
    };
    struct TransportChanged {
        std::string session_id;
    };
    struct SendRequest {
        std::string session_id;
        XcpRequest request;
    };
    struct SetVariableEnabled {
        std::string session_id;
        std::string variable_id;
        bool enabled = false;
    };
    struct SetElementSelected {
        std::string session_id;
        std::string variable_id;
        std::uint64_t index = 0;
        bool selected = false;
    };
    struct RemoveUnresolvedSelection {
        std::string session_id;
        std::string variable_id;
        std::optional<std::string> path;
        std::optional<std::uint64_t> index;
    };
    struct VariablesChanged {
        std::string session_id;
    };
    struct SetGraphVisibility {
        std::string session_id;
        std::string variable_key;
        std::uint64_t graph_id = 0;
        bool visible = false;
    };
    // A definition row's button: the window asks for the file, and its answer
    // raises LoadElf, LoadA2l or SaveA2l.
    struct ChooseDefinitionFile {
        enum class Kind : std::uint8_t { OpenElf, OpenA2l, SaveA2l };
        std::string session_id;
        Kind kind = Kind::OpenElf;
        std::string proposed_name;  // SaveA2l: "{name}.a2l"
    };
    using Body = std::variant<AddSession, RemoveSession, LoadElf, LoadA2l, SaveA2l, ReloadDefinition, TransportChanged,
                              SendRequest, SetVariableEnabled, SetElementSelected, RemoveUnresolvedSelection, VariablesChanged,
                              SetGraphVisibility, ChooseDefinitionFile>;
    Body body;
};

// The available list as last made, with what it was made from.
struct AvailableListingCache {
    std::string session_id;
    std::uint64_t generation = 0;
    const XcpVariable* variables = nullptr;
    std::size_t count = 0;
    bool show_system = false;
    std::string search_key;
    TableSortState sort;
    struct Listing {
        std::vector<std::size_t> rows;
        std::size_t total = 0;
    } listing;
};

struct CalibrationState {
    std::string catalog_search;
    std::map<std::string, std::string> tune_inputs;  // by tune key (session id, NUL, variable key)
    std::set<std::string> expanded_rows;
    std::size_t selected_session = 0;
    TableSortState catalog_sort;
    TableSortState managed_sort;
    bool catalog_show_system = false;
    bool hex_display = false;
    bool catalog_hidden = false;
    std::optional<CalibrationAction> pending_action;  // this frame's, applied after the dock area
    // The sessions whose VariablesChanged a later action of the same frame
    // replaced: their changed variables still go to their workers, before that action.
    std::vector<std::string> replaced_variable_changes;
    std::vector<std::uint64_t> graph_instances;  // the active workspace's Signal Graphs, taken each frame
    AvailableListingCache available_cache;
    std::map<unsigned, std::string> hex_id_edits;   // the identifier fields being edited, by widget id
    std::map<std::string, float> catalog_widths;    // the available pane's width, by session id
    std::optional<unsigned> editing_tune_field;     // the one tune field in edit mode, by widget id
};

// The key of a session's tune text: session id, a NUL character, variable key.
std::string xcp_tune_key(std::string_view session_id, std::string_view variable_key);

// Appends a new session (xcp/workspace.hpp) and selects it; its id.
std::string add_calibration_session(XcpEngine& xcp, CalibrationState& tab, const std::vector<HardwareChannelConfig>& inputs);
// Stops the session's worker and drops the session (the first with this id)
// with its tune texts, tune results, expanded rows and run-time facts.
void remove_calibration_session(XcpEngine& xcp, CalibrationState& tab, const std::string& session_id);
// The workspace of a newly opened project: every worker stopped, the
// window state back to its start.
void replace_calibration_workspace(XcpEngine& xcp, CalibrationState& tab, XcpWorkspace workspace);
// The session's tune texts dropped (another session's id that starts alike keeps its own).
void drop_session_tune_texts(CalibrationState& tab, const std::string& session_id);

}  // namespace narvo
