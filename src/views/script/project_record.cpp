#include "views/script/project_record.hpp"

#include "script/runtime.hpp"
#include "script/timer_worker_control.hpp"
#include "views/script/state.hpp"

namespace narvo {

void collect_script_record(const ScriptEngine& engine, ScriptProjectRecord& record) {
    record.script_workspace = engine.workspace.record();
}

void apply_script_record(const ScriptProjectRecord& record, ScriptEngine& engine, ScriptTabState& tab) {
    stop_script_worker(engine.runtime.worker);
    engine.workspace = record.script_workspace ? script_workspace_from_record(*record.script_workspace)
                                               : ScriptWorkspaceState::make_default();
    // A script stored armed that fails its check keeps its error; then every
    // script starts disarmed, so a loaded project sends nothing until the user arms it.
    recheck_armed_scripts(engine.workspace);
    for (ScriptItem& script : engine.workspace.scripts) script.running = false;
    engine.workspace.status_text = "Script runtime is not attached yet.";
    reset_system_variable_store(engine.workspace);
    tab = {};
}

}  // namespace narvo
