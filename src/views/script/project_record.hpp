#pragma once

// The Script tab's project part: "script_workspace", the scripts, their
// settings and the declared system variables (script/stored_form.hpp). A
// project without it gives the default workspace.

#include <optional>

#include "json/record.hpp"
#include "script/stored_form.hpp"

namespace narvo {

struct ScriptEngine;
struct ScriptTabState;

struct ScriptProjectRecord {
    std::optional<ScriptWorkspaceRecord> script_workspace;
};

void collect_script_record(const ScriptEngine& engine, ScriptProjectRecord& record);
// The worker stops, the record's workspace (or the default one) replaces the
// window's, scripts stored armed are checked again, the store starts from
// the declarations and the tab's view state starts over.
void apply_script_record(const ScriptProjectRecord& record, ScriptEngine& engine, ScriptTabState& tab);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<ScriptProjectRecord> {
    using R = ScriptProjectRecord;
    static constexpr std::string_view name = "ScriptProjectRecord";
    static constexpr auto fields = std::make_tuple(field("script_workspace", &R::script_workspace, kOptional));
};

}  // namespace narvo::json
