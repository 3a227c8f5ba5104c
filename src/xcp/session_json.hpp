#pragma once

// The written layouts of the calibration workspace: the value tree the
// project file is printed from (keys in ascending order), and a session's
// compact and pretty texts (declaration order). All leave out
// "variable_configs" when the list is empty. Reading goes through
// json::read_text / json::read_value of `XcpWorkspace` or `XcpSession`.

#include <string>

#include "json/record.hpp"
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

// The workspace as a project's "xcp_workspace": read as the record reads it,
// written as write_xcp_workspace_value writes it.
struct ProjectXcpWorkspace {
    XcpWorkspace workspace;
};

}  // namespace narvo

namespace narvo::json {

template <>
struct Codec<ProjectXcpWorkspace> {
    static Result<ProjectXcpWorkspace> read(const Value& v, const ReadContext& ctx) {
        auto workspace = Codec<XcpWorkspace>::read(v, ctx);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        return ProjectXcpWorkspace{std::move(*workspace)};
    }
    static Value write(const ProjectXcpWorkspace& stored) { return write_xcp_workspace_value(stored.workspace); }
};

template <>
struct StoredForm<XcpWorkspace, ProjectXcpWorkspace> {
    static XcpWorkspace to_memory(ProjectXcpWorkspace stored) { return std::move(stored.workspace); }
    static ProjectXcpWorkspace to_stored(const XcpWorkspace& workspace) { return ProjectXcpWorkspace{workspace}; }
};

}  // namespace narvo::json
