#pragma once

// What the Script tab's list, forms and buttons change in the workspace:
// new, renamed and deleted scripts, added and deleted system variables, the
// variables put on graphs, and code snippets appended to the shown section.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/workspace.hpp"
#include "views/script/state.hpp"

namespace narvo {

// A new script "Script {n}" with the four section templates, enabled, not armed.
ScriptItem make_new_script(std::size_t number);
// Appends a new script, selects it: "New script created.".
void add_new_script(ScriptWorkspaceState& workspace);

// Starts renaming script `position` (selects it, copies its name).
void start_script_rename(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position);
// Ends renaming: a trimmed, non-blank name replaces the old one.
void commit_script_rename(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position);
// Removes a script, its start time and its pending actions: "{} deleted.".
void delete_script_at(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position);

// The name rule of system variables: trimmed, an ASCII letter or underscore,
// then ASCII letters, digits or underscores, and not yet declared.
bool is_valid_new_system_variable_name(std::string_view trimmed, const ScriptWorkspaceState& workspace);
// The add form's "Add": the variable appended and the store reset, or the
// failure text with the form kept.
void add_system_variable(ScriptWorkspaceState& workspace, ScriptTabState& tab);
// Opens or closes the add form; opening empties it.
void toggle_system_variable_form(ScriptTabState& tab);
// Removes a variable, from every graph too, and resets the store.
void delete_system_variable_at(ScriptWorkspaceState& workspace, std::size_t position, GraphSelectedSources& graphs);

// Puts `source` on graph `instance` once, or takes every copy of it off.
void set_graph_source(GraphSelectedSources& graphs, std::uint64_t instance, const DataSourceId& source, bool on);
// The number of `instances` whose list holds `source`.
std::size_t graphs_showing(const GraphSelectedSources& graphs, const std::vector<std::uint64_t>& instances,
                           const DataSourceId& source);

// A typed or dragged number is taken only when finite; returns whether `value` changed.
bool accept_finite_number(double& value, double edited);

// Appends to the selected script's shown section, after a line feed when the
// section does not end with one.
void append_snippet_to_section(ScriptWorkspaceState& workspace, std::string_view snippet);

// The DBC Library's snippets.
std::string on_message_snippet(std::uint32_t id, std::string_view message);
std::string send_message_snippet(std::string_view message);
std::string on_signal_snippet(std::string_view message, std::string_view signal);
std::string get_signal_snippet(std::string_view message, std::string_view signal);
std::string set_signal_snippet(std::string_view message, std::string_view signal);

}  // namespace narvo
