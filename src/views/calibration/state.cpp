/*
 * Changes the session list and the tab's in-memory state together, so the selection and the
 * per-session entries keep matching the workspace. Tune texts and expanded rows are found by a key
 * prefix made of the session id. Removing a session erases by that prefix, while replacing the
 * workspace clears both outright.
 */
#include "views/calibration/state.hpp"

#include <algorithm>

#include "xcp/workspace.hpp"

namespace narvo {

std::string xcp_tune_key(std::string_view session_id, std::string_view variable_key) {
    std::string key(session_id);
    // The NUL ends the id, so the prefix for "s1" does not match the keys of "s10".
    key += '\0';
    key += variable_key;
    return key;
}

std::string add_calibration_session(XcpEngine& xcp, CalibrationState& tab, const std::vector<HardwareChannelConfig>& inputs) {
    xcp.workspace.sessions.push_back(new_xcp_session(xcp.workspace, inputs));
    tab.selected_session = xcp.workspace.sessions.size() - 1;
    return xcp.workspace.sessions.back().id;
}

void drop_session_tune_texts(CalibrationState& tab, const std::string& session_id) {
    const std::string prefix = xcp_tune_key(session_id, "");
    std::erase_if(tab.tune_inputs, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

void remove_calibration_session(XcpEngine& xcp, CalibrationState& tab, const std::string& session_id) {
    // A failed removal leaves the tab state as it was.
    if (!remove_xcp_session(xcp, session_id)) return;
    // Another session may carry the same id: its entries stay.
    if (!find_xcp_session(xcp.workspace, session_id)) {
        drop_session_tune_texts(tab, session_id);
        const std::string prefix = xcp_tune_key(session_id, "");
        std::erase_if(tab.expanded_rows, [&](const std::string& row) { return row.starts_with(prefix); });
    }
    const auto& sessions = xcp.workspace.sessions;
    // With three sessions and index 2 selected, a removal leaves size 2, so the selection moves to
    // 1; an empty list gives 0.
    if (tab.selected_session >= sessions.size()) tab.selected_session = sessions.empty() ? 0 : sessions.size() - 1;
}

void replace_calibration_workspace(XcpEngine& xcp, CalibrationState& tab, XcpWorkspace workspace) {
    replace_xcp_workspace(xcp, std::move(workspace));
    tab.catalog_search.clear();
    tab.tune_inputs.clear();
    tab.expanded_rows.clear();
    tab.selected_session = 0;
    tab.catalog_sort = {};
    tab.managed_sort = {};
    tab.catalog_show_system = false;
    tab.hex_display = false;
    tab.catalog_hidden = false;
    tab.pending_action.reset();
    tab.replaced_variable_changes.clear();
}

}  // namespace narvo
