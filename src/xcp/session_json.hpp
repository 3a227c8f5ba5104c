#pragma once

// The three written layouts of the calibration workspace: the value tree the
// project file is printed from (keys in ascending order), the compact text
// the change fingerprint hashes and the pretty text of the command line's
// project writer (both in declaration order). All three leave out
// "variable_configs" when the list is empty. Reading goes through
// json::read_text / json::read_value of `XcpWorkspace` or `XcpSession`.

#include <string>

#include "json/value.hpp"
#include "xcp/session.hpp"

namespace narvo {

// The session's members in declaration order.
json::Value xcp_session_value(const XcpSession& session);
// {"sessions": [...]} with every object's keys in ascending byte order.
json::Value write_xcp_workspace_value(const XcpWorkspace& workspace);
// No blanks; declaration order.
std::string write_xcp_session_compact(const XcpSession& session);
// Two-space indentation; declaration order.
std::string write_xcp_session_pretty(const XcpSession& session);

}  // namespace narvo
