#pragma once

// The external-AI dialog's rules: the Bus settled when it opens, the choice
// that falls back when its signals are gone, and when "Copy Guide" is allowed.

#include <cstddef>

#include "dbc/database.hpp"
#include "script/workspace.hpp"

namespace narvo {

// On opening: a Bus that no longer holds a DBC becomes the first that does;
// without any DBC the DBC context becomes "No DBC metadata".
void settle_ai_dialog_choices(ScriptWorkspaceState& workspace, const DbcDatabaseMap& dbcs);

// Every frame: "Signals in open graphs" without such signals becomes "No DBC metadata".
void settle_ai_graph_choice(ScriptWorkspaceState& workspace, std::size_t context_signals);

// Something is included and the DBC choice can be met.
bool ai_guide_copy_allowed(const ScriptWorkspaceState& workspace, const DbcDatabaseMap& dbcs, std::size_t context_signals);

}  // namespace narvo
