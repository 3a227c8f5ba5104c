/*
 * Carries out what the user asked for in the calibration tab by changing the XCP engine, the tab
 * state and the hardware session. apply_calibration_actions first prunes the sessions whose
 * variable changes were replaced, then visits the one pending action, and Applier has an overload
 * for each kind. Loading, saving and reloading definitions are refused while the session is
 * connected or a definition load is running. Variable and element edits change the workspace
 * first, drop the tuning and graph state that hung on what was removed, and end by sending the
 * session's configuration. The hardware is let go only when neither a measurement nor an XCP
 * worker needs it.
 */
#include "views/calibration/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "views/calibration/settings.hpp"
#include "xcp/a2l/writer.hpp"
#include "xcp/elements.hpp"
#include "xcp/session_definitions.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// Matches the key of an element, which is the variable's id, then the separator, then more text.
// The size test must come first because it keeps the index of the separator in range. With the id
// "v1", the key "v12" is no match, since the character at index 2 is "2" and not the separator.
bool element_key_of(const std::string& key, const std::string& variable_id) {
    return key.size() > variable_id.size() && key.starts_with(variable_id) && key[variable_id.size()] == kElementKeySeparator;
}

// The visitor for one round of actions. It holds references only, so its const methods still
// change the engine and the tab, and it must not outlive the call that built it.
struct Applier {
    XcpEngine& xcp;
    CalibrationState& tab;
    const CalibrationActionContext& ctx;

    XcpSessionRuntimeView& view(const std::string& id) const { return session_view(xcp, id); }
    // A session without a view counts as not connected. The lookup uses find, so asking does not
    // go through session_view.
    bool is_connected(const std::string& id) const {
        const auto found = xcp.session_views.find(id);
        return found != xcp.session_views.end() && !xcp_session_settings_editable(found->second.connection);
    }
    void report(const std::string& id, const std::string& text) const { log_xcp_message(xcp, id, text, ctx.console); }
    // A measurement and the XCP sessions share the hardware, so it is released only when no
    // measurement runs and the last worker is gone. The sessions are stopped before the release.
    void release_when_idle() const {
        if (!ctx.measuring && xcp.runtimes.empty() && ctx.hardware.is_open()) {
            stop_all_xcp_sessions(xcp);
            ctx.hardware.release();
        }
    }
    // The traffic interval is closed while the worker still exists, then the worker is stopped.
    // The session and its view stay.
    void drop_worker(const std::string& id) const {
        ctx.close_traffic_interval(id);
        xcp.runtimes.stop(id);
    }

    void operator()(const CalibrationAction::AddSession&) const { (void)add_calibration_session(xcp, tab, {ctx.inputs.begin(), ctx.inputs.end()}); }

    void operator()(const CalibrationAction::RemoveSession& a) const {
        // The interval is closed before the session is removed, while its id still names
        // something. The release comes last because this may have been the last worker.
        ctx.close_traffic_interval(a.session_id);
        remove_calibration_session(xcp, tab, a.session_id);
        release_when_idle();
    }

    void load(const std::string& id, const std::filesystem::path& path, bool is_a2l) const {
        // A load is refused for three reasons: another load is running, the session no longer
        // exists, or it is connected. Replacing variables under a live connection would leave the
        // worker with a list that no longer fits.
        if (xcp.definition_busy() || !find_xcp_session(xcp.workspace, id) || is_connected(id)) {
            report(id, "Disconnect before loading definitions.");
            return;
        }
        start_definition_load(xcp, id, path, is_a2l, false, ctx.console);
    }
    void operator()(const CalibrationAction::LoadElf& a) const { load(a.session_id, a.path, false); }
    void operator()(const CalibrationAction::LoadA2l& a) const { load(a.session_id, a.path, true); }

    void operator()(const CalibrationAction::SaveA2l& a) const {
        XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        if (!session || is_connected(a.session_id) || xcp.definition_busy()) {
            report(a.session_id, "Disconnect and wait for definition loading to finish before saving A2L.");
            return;
        }
        // The session's A2L path is set only after the write succeeds, so a failed save keeps the
        // earlier path.
        if (auto written = write_a2l(a.path, *session); !written) {
            report(a.session_id, written.error());
            return;
        }
        session->a2l_path = a.path.string();
        XcpSessionRuntimeView& v = view(a.session_id);
        // Read after a2l_path is set, so a session whose source is A2L already points at the new
        // file here. In that case the save has changed the very file being tracked, and the
        // tracking state is refreshed with it. For any other source only the shown problem is
        // cleared.
        const auto current = current_definition(*session);
        if (current && current->first == XcpDefinitionSource::A2l && current->second == a.path) {
            refresh_definition_state(v.definition, v.problem, a.path, !session->variable_configs.empty(), ctx.now);
        } else {
            v.problem.reset();
        }
        ctx.console.push(ConsoleLevel::Normal, fmt::format("[XCP][{}] Saved {} variables to {}.", session->name,
                                                           session->variables.size(), a.path.string()));
    }

    void operator()(const CalibrationAction::ReloadDefinition& a) const {
        const XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        if (xcp.definition_busy() || !session || is_connected(a.session_id)) {
            report(a.session_id, "Disconnect before reloading definitions.");
            return;
        }
        // Gives the source kind together with its path, so a reload reads the same kind of file
        // again. It is empty when the session has no usable path.
        const auto current = current_definition(*session);
        if (!current) {
            report(a.session_id, "No ELF/AXF or A2L source path is available.");
            return;
        }
        // The flag before the console is true here and false in load, which is how a reload is
        // told from a first load.
        start_definition_load(xcp, a.session_id, current->second, current->first == XcpDefinitionSource::A2l, true,
                              ctx.console);
    }

    void operator()(const CalibrationAction::TransportChanged& a) const {
        // The worker was started with the old transport settings, so it goes first. The view is
        // then set to Disconnected, and its problem becomes the result of validating the new
        // settings, which also replaces an older problem.
        drop_worker(a.session_id);
        if (const XcpSession* session = find_xcp_session(xcp.workspace, a.session_id)) {
            XcpSessionRuntimeView& v = view(a.session_id);
            v.connection = XcpConnectionState::Disconnected;
            v.problem = validate_xcp_transport(session->transport);
        }
        // The keys are pairs of session id and variable or element key. Results of this session's
        // earlier writes are dropped, those of other sessions stay.
        std::erase_if(xcp.tune_status, [&](const auto& entry) { return entry.first.first == a.session_id; });
        release_when_idle();
    }

    // A connect must first pass the definition checks, and a disconnect without a worker is
    // settled on the spot. Each remaining request goes through start_xcp_transport and then
    // connect_xcp_session, and a failure in either ends in the same clean-up.
    void operator()(const CalibrationAction::SendRequest& a) const {
        const bool is_connect = std::holds_alternative<XcpRequest::Connect>(a.request.body);
        if (is_connect) {
            if (xcp.definition_busy()) {
                report(a.session_id, "Wait for definition loading to finish before connecting.");
                return;
            }
            // Runs before the tracking state is read below, so the test sees what this check found
            // as well as what earlier checks left behind.
            const bool changed = check_session_definition_change(xcp, a.session_id, true, ctx.now);
            if (const XcpSession* session = find_xcp_session(xcp.workspace, a.session_id)) {
                const XcpDefinitionTracking& t = view(a.session_id).definition;
                // Entries left in variable_configs are saved selections that matched no variable,
                // and they block a connect just as a changed file does. The message asks for
                // patience only while a change is pending and not yet confirmed.
                if (changed || t.change_confirmed || t.connect_blocked || !session->variable_configs.empty()) {
                    report(a.session_id,
                           t.pending && !t.change_confirmed
                               ? "Definition file change detected; waiting for one stable confirmation before Reload is enabled."
                               : "Definition file changed, is unavailable, or has unresolved Managed selections. Reload and "
                                 "resolve them before connecting.");
                    return;
                }
            }
        } else if (std::holds_alternative<XcpRequest::Disconnect>(a.request.body) && !xcp.runtimes.contains(a.session_id)) {
            // Without a worker there is nobody to send the request to, so the view is reset
            // directly and no bus is opened just to disconnect.
            XcpSessionRuntimeView& v = view(a.session_id);
            v.connection = XcpConnectionState::Disconnected;
            v.problem.reset();
            return;
        }
        auto done = start_xcp_transport(xcp, a.session_id, ctx.inputs, ctx.hardware, ctx.discover, ctx.drop_disk_window_when_idle);
        if (done) {
            // The state and the traffic interval are set before the request goes out, so the
            // frames of the connect exchange fall inside the interval.
            if (is_connect) {
                view(a.session_id).connection = XcpConnectionState::Connecting;
                ctx.open_traffic_interval(a.session_id);
            }
            done = connect_xcp_session(xcp, a.session_id, a.request);
        }
        if (!done) {
            // The interval is closed for a failed connect only. A failed request of another kind
            // leaves that to others, but the session is stopped in both cases.
            if (is_connect) ctx.close_traffic_interval(a.session_id);
            stop_xcp_session(xcp, a.session_id, done.error(), ctx.console);
            // Checked after the stop, so the worker that just failed no longer counts. Other
            // sessions or a measurement keep the hardware open.
            if (xcp.runtimes.empty() && !ctx.measuring) ctx.hardware.release();
        }
    }

    // Clears typed tuning values, write results and graph sources for the keys that drop accepts,
    // within one session. Tuning inputs are stored under one joined string, so the session prefix
    // is cut off and drop sees the same bare key in all three places.
    void forget_keys(const std::string& session_id, const std::function<bool(const std::string&)>& drop) const {
        const std::string prefix = xcp_tune_key(session_id, "");
        std::erase_if(tab.tune_inputs, [&](const auto& entry) {
            return entry.first.starts_with(prefix) && drop(entry.first.substr(prefix.size()));
        });
        std::erase_if(xcp.tune_status, [&](const auto& entry) { return entry.first.first == session_id && drop(entry.first.second); });
        remove_xcp_sources_if(xcp.graph_selected_xcp_sources, session_id, drop);
    }

    void operator()(const CalibrationAction::SetVariableEnabled& a) const {
        XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        XcpVariable* variable = nullptr;
        if (session) {
            const auto found = std::ranges::find_if(session->variables, [&](const XcpVariable& v) { return v.id == a.variable_id; });
            if (found != session->variables.end()) variable = &*found;
        }
        if (variable) variable->enabled = a.enabled;
        // Covers the variable's own key and the keys of its elements, so disabling an array also
        // forgets its single elements.
        const auto of_variable = [&](const std::string& key) { return key == a.variable_id || element_key_of(key, a.variable_id); };
        if (!a.enabled) {
            // The element choice is not kept for later: a variable that is enabled again starts
            // with no elements selected.
            if (variable) variable->array_elements.clear();
            xcp.live_values.erase({a.session_id, a.variable_id});
            const std::string row = xcp_tune_key(a.session_id, a.variable_id);
            // Removes the variable's row and the rows nested under it, whose keys go on with a
            // zero character. Testing that character spares another variable whose id merely
            // begins with the same text.
            std::erase_if(tab.expanded_rows, [&](const std::string& key) {
                return key == row || (key.size() > row.size() && key.starts_with(row) && key[row.size()] == '\0');
            });
        }
        if (!a.enabled) forget_keys(a.session_id, of_variable);
        send_xcp_session_config(xcp, a.session_id);
    }

    void operator()(const CalibrationAction::SetElementSelected& a) const {
        XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        XcpVariable* variable = nullptr;
        if (session) {
            const auto found = std::ranges::find_if(session->variables, [&](const XcpVariable& v) { return v.id == a.variable_id; });
            // An index outside the array is treated like an unknown variable. With four elements,
            // 3 is accepted and 4 is not.
            if (found != session->variables.end() && a.index < found->element_count()) variable = &*found;
        }
        if (variable && a.selected) {
            auto& elements = variable->array_elements;
            // Selecting an element twice keeps the existing entry, along with any role or event it
            // was given since.
            if (std::ranges::none_of(elements, [&](const XcpArrayElement& e) { return e.index == a.index; })) {
                // The leaf is used without a test of its own, so the range check above has to
                // stay. A new element starts as a Measurement on the variable's event.
                const auto leaf = variable->element_at(a.index);
                elements.push_back(XcpArrayElement{a.index, XcpVariableRole::Measurement, variable->event, leaf->path,
                                                   leaf->offset, leaf->data_type, leaf->size});
                // Keeps the elements in index order whatever the order of clicks: choosing 7 and
                // then 2 gives 2, 7.
                std::ranges::stable_sort(elements, {}, &XcpArrayElement::index);
            }
        } else if (variable) {
            std::erase_if(variable->array_elements, [&](const XcpArrayElement& e) { return e.index == a.index; });
        }
        if (!a.selected) {
            const std::string key = element_key(a.variable_id, a.index);
            forget_keys(a.session_id, [&](const std::string& k) { return k == key; });
        }
        send_xcp_session_config(xcp, a.session_id);
    }

    void operator()(CalibrationAction::RemoveUnresolvedSelection a) const {
        XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        if (!session) return;
        std::erase_if(session->variable_configs, [&](XcpVariableConfig& config) {
            return !keeps_unresolved_selection(config, a.variable_id, a.path, a.index);
        });
        XcpSessionRuntimeView& v = view(a.session_id);
        // Connecting is allowed again only when no unresolved selection is left, no file change is
        // confirmed and the file was last seen present.
        if (session->variable_configs.empty() && !v.definition.change_confirmed && v.definition.stamp &&
            v.definition.stamp->present) {
            v.definition.connect_blocked = false;
            // The problem is recognised by its wording, so other problems stay visible. Whoever
            // changes that text must change it here too.
            if (v.problem && v.problem->find("unresolved or incompatible Managed selections") != std::string::npos) {
                v.problem.reset();
            }
        }
    }

    void operator()(const CalibrationAction::VariablesChanged& a) const {
        const XcpSession* session = find_xcp_session(xcp.workspace, a.session_id);
        // For a session that is gone the set is empty, so all its tuning inputs and results are
        // dropped.
        const std::set<std::string> tunable = session ? tunable_keys(*session) : std::set<std::string>{};
        const std::string prefix = xcp_tune_key(a.session_id, "");
        std::erase_if(xcp.tune_status, [&](const auto& entry) {
            return entry.first.first == a.session_id && !tunable.contains(entry.first.second);
        });
        std::erase_if(tab.tune_inputs, [&](const auto& entry) {
            return entry.first.starts_with(prefix) && !tunable.contains(entry.first.substr(prefix.size()));
        });
        send_xcp_session_config(xcp, a.session_id);
    }

    void operator()(const CalibrationAction::SetGraphVisibility& a) const {
        auto& sources = xcp.graph_selected_xcp_sources[a.graph_id];
        const DataSourceId source = XcpVariableId{a.session_id, a.variable_key};
        if (a.visible) {
            // The search keeps a source from being listed twice when it is already visible.
            if (std::ranges::find(sources, source) == sources.end()) sources.push_back(source);
        } else {
            std::erase(sources, source);
        }
    }

    // Answered by the window's file dialog, never applied here.
    void operator()(const CalibrationAction::ChooseDefinitionFile&) const {}
};

}  // namespace

// With both a path and an index given, the path decides. For elements 3 and 5, removing 3 answers
// true because 5 remains, and removing 5 afterwards answers false. A config without elements
// answers false for a removal by path or index too.
bool keeps_unresolved_selection(XcpVariableConfig& config, const std::string& variable_id,
                                const std::optional<std::string>& path, const std::optional<std::uint64_t>& index) {
    if (config.id != variable_id) return true;
    if (!path && !index) return false;
    if (path) {
        std::erase_if(config.array_elements, [&](const XcpArrayElementConfig& e) { return e.path == path; });
    } else {
        std::erase_if(config.array_elements, [&](const XcpArrayElementConfig& e) { return e.index == *index; });
    }
    return !config.array_elements.empty();
}

void apply_calibration_actions(XcpEngine& xcp, CalibrationState& tab, std::optional<CalibrationAction> action,
                               const CalibrationActionContext& context) {
    const Applier applier{xcp, tab, context};
    // The exchange empties the tab's list before the first id is handled, so each entry is applied
    // once. These run first so that the action below meets tuning state that is already pruned.
    for (std::string& session_id : std::exchange(tab.replaced_variable_changes, {})) {
        applier(CalibrationAction::VariablesChanged{std::move(session_id)});
    }
    if (action) std::visit(applier, std::move(action->body));
}

}  // namespace narvo
