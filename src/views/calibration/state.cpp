#include "views/calibration/state.hpp"

#include <algorithm>

#include "xcp/workspace.hpp"

namespace narvo {

std::string xcp_tune_key(std::string_view session_id, std::string_view variable_key) {
    std::string key(session_id);
    key += '\0';
    key += variable_key;
    return key;
}

XcpSessionRuntimeView& session_view(CalibrationState& state, const std::string& session_id) {
    return state.session_views[session_id];
}

bool any_xcp_session_connected(const CalibrationState& state) {
    return std::ranges::any_of(state.session_views, [](const auto& entry) {
        const XcpConnectionState c = entry.second.connection;
        return c != XcpConnectionState::Disconnected && c != XcpConnectionState::Connecting &&
               c != XcpConnectionState::Failed;
    });
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> running_xcp_id_pairs(const CalibrationState& state) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& session : state.workspace.sessions) {
        if (!state.runtimes.contains(session.id)) continue;
        const auto bus = static_cast<std::uint32_t>(session.transport.channel);
        for (const std::uint32_t id : {session.transport.cro_id, session.transport.dto_id}) {
            if (std::ranges::find(pairs, std::pair{bus, id}) == pairs.end()) pairs.emplace_back(bus, id);
        }
    }
    return pairs;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> running_xcp_dto_pairs(const CalibrationState& state) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& session : state.workspace.sessions) {
        if (state.runtimes.contains(session.id)) {
            pairs.emplace_back(static_cast<std::uint32_t>(session.transport.channel), session.transport.dto_id);
        }
    }
    return pairs;
}

std::string add_calibration_session(CalibrationState& state, const std::vector<HardwareChannelConfig>& inputs) {
    state.workspace.sessions.push_back(new_xcp_session(state.workspace, inputs));
    state.selected_session = state.workspace.sessions.size() - 1;
    return state.workspace.sessions.back().id;
}

void remove_calibration_session(CalibrationState& state, const std::string& session_id) {
    auto& sessions = state.workspace.sessions;
    const auto found = std::ranges::find_if(sessions, [&](const XcpSession& s) { return s.id == session_id; });
    if (found == sessions.end()) return;
    state.runtimes.stop(session_id);
    sessions.erase(found);
    // Another session may carry the same id: its entries stay.
    if (!find_xcp_session(state.workspace, session_id)) {
        const std::string prefix = xcp_tune_key(session_id, "");
        std::erase_if(state.tune_inputs, [&](const auto& entry) { return entry.first.starts_with(prefix); });
        std::erase_if(state.tune_status, [&](const auto& entry) { return entry.first.first == session_id; });
        std::erase_if(state.expanded_rows, [&](const std::string& row) { return row.starts_with(prefix); });
        state.session_views.erase(session_id);
        std::erase_if(state.live_values, [&](const auto& entry) { return entry.first.first == session_id; });
        remove_xcp_source_entries(state.graph_selected_xcp_sources, session_id);
    }
    if (state.selected_session >= sessions.size()) state.selected_session = sessions.empty() ? 0 : sessions.size() - 1;
}

void replace_calibration_workspace(CalibrationState& state, XcpWorkspace workspace) {
    state.runtimes.stop_all();
    state.workspace = std::move(workspace);
    state.catalog_search.clear();
    state.tune_inputs.clear();
    state.tune_status.clear();
    state.expanded_rows.clear();
    state.selected_session = 0;
    state.catalog_sort = {};
    state.managed_sort = {};
    state.catalog_show_system = false;
    state.hex_display = false;
    state.catalog_hidden = false;
    state.session_views.clear();
    state.live_values.clear();
    state.pending_action.reset();
    state.definition_loader.reset();
}

}  // namespace narvo
