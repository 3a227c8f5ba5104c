/*
 * Carries out the Script tab's edits on the workspace and on the tab's own form state. Positions
 * are checked before use, and one out of range changes nothing. Functions that change script
 * sources set sources_dirty, while those that change the set of system variables reset the
 * variable store instead. The snippet builders only return text, which append_snippet_to_section
 * can add to a script.
 */
#include "views/script/edits.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "dbc/model.hpp"
#include "script/text.hpp"
#include "views/script/search.hpp"

namespace narvo {

ScriptItem make_new_script(std::size_t number) {
    ScriptItem script;
    script.name = fmt::format("Script {}", number);
    script.enabled = true;
    script.source_start_stop = "on start {\n\n}\n\non stop {\n\n}";
    script.source_timer = "on timer 100ms {\n\n}";
    script.source_msg_sig = "on message 0x123 {\n\n}\n\non signal Message.Signal {\n\n}";
    script.source_fn = "fn helper() {\n\n}";
    script.current_section = kSectionStartStop;
    // The sections were filled in directly, so they are synced before the script is handed out.
    script.sync_sections();
    return script;
}

void add_new_script(ScriptWorkspaceState& workspace) {
    // The number is the new length of the list, not a running counter: after one of three scripts
    // is deleted, the next new one is "Script 3" again.
    workspace.scripts.push_back(make_new_script(workspace.scripts.size() + 1));
    workspace.selected_script = workspace.scripts.size() - 1;
    workspace.status_text = "New script created.";
    workspace.sources_dirty = true;
}

void start_script_rename(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position) {
    if (position >= workspace.scripts.size()) return;
    workspace.selected_script = position;
    tab.renaming_script = position;
    tab.rename_buffer = workspace.scripts[position].name;
}

void commit_script_rename(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position) {
    if (position >= workspace.scripts.size()) return;
    // A view into rename_buffer, so the name is copied before the buffer is cleared. A blank entry
    // keeps the old name but still ends the renaming.
    const std::string_view name = trim_script_text(tab.rename_buffer);
    if (!name.empty()) workspace.scripts[position].name = std::string(name);
    tab.renaming_script.reset();
    tab.rename_buffer.clear();
}

void delete_script_at(ScriptWorkspaceState& workspace, ScriptTabState& tab, std::size_t position) {
    if (position >= workspace.scripts.size()) return;
    // Name and identity are copied first, because the erase below destroys the script and both are
    // needed after it.
    const std::string name = workspace.scripts[position].name;
    const std::uint64_t script = workspace.scripts[position].identity;
    workspace.scripts.erase(workspace.scripts.begin() + static_cast<std::ptrdiff_t>(position));
    // Start times are keyed by position, so those behind the deleted script move down by one.
    // Deleting 1 from 0, 1, 2, 3 keeps 0, drops 1 and turns 2 and 3 into 1 and 2. Queued actions
    // carry the script's identity and need no such shift.
    std::map<std::size_t, ScriptClock::time_point> times;
    for (const auto& [index, start] : workspace.script_start_times) {
        if (index < position) times.emplace(index, start);
        else if (index > position) times.emplace(index - 1, start);
    }
    workspace.script_start_times = std::move(times);
    std::erase_if(workspace.action_queue, [&](const ScriptActionEntry& action) { return action.script == script; });
    // The script that moves into the gap is selected, or the new last one: deleting position 2 of
    // three selects 1.
    if (workspace.scripts.empty()) workspace.selected_script.reset();
    else workspace.selected_script = std::min(position, workspace.scripts.size() - 1);
    // A rename in progress is dropped, since the position it holds may now mean another script.
    tab.renaming_script.reset();
    tab.rename_buffer.clear();
    workspace.status_text = fmt::format("{} deleted.", quoted_name(name));
    workspace.sources_dirty = true;
}

bool is_valid_new_system_variable_name(std::string_view trimmed, const ScriptWorkspaceState& workspace) {
    if (trimmed.empty()) return false;
    // Plain ranges do not depend on the locale, and the bytes of non-ASCII UTF-8 characters fall
    // outside them, so such names are refused.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(trimmed.front())) return false;
    if (!std::ranges::all_of(trimmed, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); })) return false;
    return !workspace.declares(trimmed);
}

void add_system_variable(ScriptWorkspaceState& workspace, ScriptTabState& tab) {
    // Points into the form's own buffer, so the variable must be stored before that buffer is
    // cleared below.
    const std::string_view name = trim_script_text(tab.new_system_variable_name);
    if (!is_valid_new_system_variable_name(name, workspace)) {
        workspace.status_text = "Invalid or duplicate system variable name.";
        return;
    }
    workspace.system_variables.push_back({std::string(name), tab.new_system_variable_initial});
    tab.system_variable_form_open = false;
    tab.new_system_variable_name.clear();
    tab.new_system_variable_initial = 0.0;
    // Comes after the list has changed, so that the reset works from the new list; deleting a
    // variable keeps the same order.
    reset_system_variable_store(workspace);
    workspace.status_text = "System variable added.";
}

void toggle_system_variable_form(ScriptTabState& tab) {
    tab.system_variable_form_open = !tab.system_variable_form_open;
    if (tab.system_variable_form_open) {
        tab.new_system_variable_name.clear();
        tab.new_system_variable_initial = 0.0;
    }
}

void delete_system_variable_at(ScriptWorkspaceState& workspace, std::size_t position, GraphSelectedSources& graphs) {
    if (position >= workspace.system_variables.size()) return;
    const std::string name = workspace.system_variables[position].name;
    workspace.system_variables.erase(workspace.system_variables.begin() + static_cast<std::ptrdiff_t>(position));
    // Graphs refer to a variable by its name, so an entry left behind would match a later variable
    // of that name. The graph keeps its list even when it becomes empty.
    const DataSourceId source = SystemVariableId{name};
    for (auto& [instance, sources] : graphs) std::erase(sources, source);
    reset_system_variable_store(workspace);
    workspace.status_text = fmt::format("System variable '{}' deleted.", quoted_name(name));
}

void set_graph_source(GraphSelectedSources& graphs, std::uint64_t instance, const DataSourceId& source, bool on) {
    // Creates an empty list for a graph that has none yet, even when the source is being switched
    // off.
    std::vector<DataSourceId>& sources = graphs[instance];
    if (!on) std::erase(sources, source);
    else if (std::ranges::find(sources, source) == sources.end()) sources.push_back(source);
}

std::size_t graphs_showing(const GraphSelectedSources& graphs, const std::vector<std::uint64_t>& instances,
                           const DataSourceId& source) {
    // An instance without a list counts as not showing the source; find is used because it adds no
    // entry to the map.
    return static_cast<std::size_t>(std::ranges::count_if(instances, [&](std::uint64_t instance) {
        const auto found = graphs.find(instance);
        return found != graphs.end() && std::ranges::find(found->second, source) != found->second.end();
    }));
}

bool accept_finite_number(double& value, double edited) {
    // An equal number returns false, so callers see a change only when there is one. Infinities
    // and NaN leave `value` as it was.
    if (!std::isfinite(edited) || edited == value) return false;
    value = edited;
    return true;
}

void append_snippet_to_section(ScriptWorkspaceState& workspace, std::string_view snippet) {
    if (!workspace.selected_script || *workspace.selected_script >= workspace.scripts.size()) return;
    ScriptItem& script = workspace.scripts[*workspace.selected_script];
    std::string& section = script_section_text(script, script.current_section);
    // An empty section gets a line feed too; testing for that first also keeps back() from being
    // called on an empty string.
    if (section.empty() || section.back() != '\n') section.push_back('\n');
    section.append(snippet);
    if (script.sync_sections()) workspace.sources_dirty = true;
}

std::string on_message_snippet(std::uint32_t id, std::string_view message) {
    // Bits of the id outside kFrameIdMask are dropped before it is written in upper-case hex.
    // Doubled braces come out as single ones.
    return fmt::format("\non message 0x{:X} {{\n    log(\"{}\");\n}}\n", id & kFrameIdMask, message);
}

std::string send_message_snippet(std::string_view message) { return fmt::format("send_message(\"{}\", [0x00]);", message); }

std::string on_signal_snippet(std::string_view message, std::string_view signal) {
    // The numbered fields repeat both names: "Motor" and "Speed" give "on signal Motor.Speed {"
    // and the log text "Motor.Speed changed".
    return fmt::format("\non signal {0}.{1} {{\n    let value = get_signal(\"{0}\", \"{1}\");\n    log(\"{0}.{1} changed\");\n}}\n",
                       message, signal);
}

std::string get_signal_snippet(std::string_view message, std::string_view signal) {
    // Has no semicolon, unlike the set and send calls, so it can stand inside a larger expression.
    return fmt::format("get_signal(\"{}\", \"{}\")", message, signal);
}

std::string set_signal_snippet(std::string_view message, std::string_view signal) {
    // The word value is written as it stands, so the script has to define a variable of that name.
    return fmt::format("set_signal(\"{}\", \"{}\", value);", message, signal);
}

}  // namespace narvo
