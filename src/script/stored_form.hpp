#pragma once

// The stored form of a script workspace, in projects (key "script_workspace")
// and App Builder packages: an object of the stored keys (or an array of
// their values in declared order) with the scripts and system variables as records of
// their own. A missing "scripts" key gives the three built-in scripts; a null
// left width or initial value reads as its default.

#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "script/workspace.hpp"

namespace narvo {

// The JSON value of the stored keys, in declared order.
json::Value serialize_script_workspace_value(const ScriptWorkspaceState& workspace);
// Two-space indented text of that value.
std::string serialize_script_workspace_text(const ScriptWorkspaceState& workspace);

// The readers: the whole record or the reader's error; a read workspace has
// fresh in-memory fields and its store reset from its declarations.
std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_text(std::string_view text);
std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_value(const json::Value& value);

// Reads a workspace from a value on either route (a record's member).
json::Result<ScriptWorkspaceState> read_script_workspace(const json::Value& value, const json::ReadContext& ctx);

// The stored record alone: read on either route (numbers that are not finite
// at their defaults), written as the six keys.
json::Result<ScriptWorkspaceRecord> read_script_workspace_record(const json::Value& value, const json::ReadContext& ctx);
json::Value script_workspace_record_value(const ScriptWorkspaceRecord& record);
// A workspace holding the record: fresh in-memory fields, its store reset from its declarations.
ScriptWorkspaceState script_workspace_from_record(ScriptWorkspaceRecord record);

namespace json {

// A workspace as a member of another record (the project file's "script_workspace").
template <>
struct Codec<ScriptWorkspaceState> {
    static Result<ScriptWorkspaceState> read(const Value& v, const ReadContext& ctx) { return read_script_workspace(v, ctx); }
    static Value write(const ScriptWorkspaceState& workspace) { return serialize_script_workspace_value(workspace); }
};

// The stored record as a member of another record.
template <>
struct Codec<ScriptWorkspaceRecord> {
    static Result<ScriptWorkspaceRecord> read(const Value& v, const ReadContext& ctx) {
        return read_script_workspace_record(v, ctx);
    }
    static Value write(const ScriptWorkspaceRecord& record) { return script_workspace_record_value(record); }
};

}  // namespace json

}  // namespace narvo
