/*
 * Keeps the dialog's DBC choices in step with the databases and signals at hand. The two settling
 * functions rewrite the workspace, while the copy check only reads it and so tests the Bus and the
 * signal count again itself.
 */
#include "views/script/ai_dialog.hpp"

#include "views/script/library.hpp"

namespace narvo {

void settle_ai_dialog_choices(ScriptWorkspaceState& workspace, const DbcDatabaseMap& dbcs) {
    const std::vector<BusNumber> buses = buses_with_dbc(dbcs);
    if (buses.empty()) {
        workspace.ai_dbc_bus.reset();
        workspace.ai_dbc_context = ScriptDbcContext::None;
        return;
    }
    // A Bus that still settles is left alone. The return above guarantees that front() has an
    // element.
    if (!settle_dbc_library_bus(workspace.ai_dbc_bus, dbcs)) workspace.ai_dbc_bus = static_cast<std::int32_t>(buses.front());
}

void settle_ai_graph_choice(ScriptWorkspaceState& workspace, std::size_t context_signals) {
    if (workspace.ai_dbc_context == ScriptDbcContext::GraphSignals && context_signals == 0)
        workspace.ai_dbc_context = ScriptDbcContext::None;
}

bool ai_guide_copy_allowed(const ScriptWorkspaceState& workspace, const DbcDatabaseMap& dbcs, std::size_t context_signals) {
    // A DBC choice other than None counts as content by itself, even with the three include flags
    // off.
    const bool included = workspace.ai_include_api || workspace.ai_include_script ||
                          workspace.ai_include_system_variables || workspace.ai_dbc_context != ScriptDbcContext::None;
    switch (workspace.ai_dbc_context) {
    case ScriptDbcContext::SpecificBus: return included && settle_dbc_library_bus(workspace.ai_dbc_bus, dbcs).has_value();
    case ScriptDbcContext::GraphSignals: return included && context_signals > 0;
    default: return included;
    }
}

}  // namespace narvo
