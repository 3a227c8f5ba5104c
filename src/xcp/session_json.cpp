/*
 * Builds a session's value tree in one place and takes the compact text, the pretty text and the
 * workspace tree from it, so a change to what is left out reaches every layout.
 */
#include "xcp/session_json.hpp"

#include <algorithm>

namespace narvo {

json::Value xcp_session_value(const XcpSession& session) {
    json::Value out = json::to_value(session);
    if (session.variable_configs.empty()) {
        // A reference into out, so erasing the member here changes the tree that is returned.
        auto& members = out.as_object();
        std::erase_if(members, [](const json::Member& m) { return m.key == "variable_configs"; });
    }
    return out;
}

json::Value write_xcp_workspace_value(const XcpWorkspace& workspace) {
    json::Value sessions = json::Value::array();
    for (const auto& session : workspace.sessions) sessions.push(xcp_session_value(session));
    json::Value out = json::Value::object();
    out.push_member("sessions", std::move(sessions));
    return json::sorted_tree(out);
}

std::string write_xcp_session_compact(const XcpSession& session) { return json::write_compact(xcp_session_value(session)); }

std::string write_xcp_session_pretty(const XcpSession& session) { return json::write_pretty(xcp_session_value(session)); }

}  // namespace narvo
