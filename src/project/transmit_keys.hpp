#pragma once

// The Transmit tabs' states in the project record: read from "tx_editors"
// (or the older "tx_editor") on load, written to both keys on save.

#include "json/record.hpp"
#include "project/config.hpp"
#include "transmit/editor_json.hpp"

namespace narvo {

// Every Transmit tab's state of a project read from its file; a state that
// does not read fails the whole load.
json::Result<TxEditorStates> project_transmit_states(const ProjectConfig& project);
// "tx_editors" holds every state, "tx_editor" tab 1's (or the default state).
void set_project_transmit_states(ProjectConfig& project, const TxEditorStates& states);

}  // namespace narvo
