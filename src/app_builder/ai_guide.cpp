/*
 * Assembles the guide text from a template and the user's options. The package JSON is first put
 * into the template, which is then cut at two markers into an introduction, the shape reference
 * and the current-app section. The introduction always goes out; the other two parts, the project
 * context and the script guide are added in a fixed order as the options ask. Two smaller
 * functions answer for the dialog how many signals a DBC choice covers and whether copying is
 * allowed, without building the text.
 */
#include "app_builder/ai_guide.hpp"

#include "app_builder/migrate.hpp"
#include "base/text_trim.hpp"
#include "script/ai_guide.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace narvo {

namespace {

// Returns a view into the caller's text, so that text must outlive the result. Only ASCII white
// space is cut.
std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
    return text;
}

// Scopes other than SpecificBus accept every bus here: append_project_context has already left out
// None, and append_bus filters GraphSignals signal by signal. A negative choice is refused before
// the cast, so it cannot turn into a bus number.
bool bus_listed(GuideDbcScope scope, std::optional<std::int32_t> chosen, BusNumber bus) {
    return scope != GuideDbcScope::SpecificBus || (chosen && *chosen >= 0 && static_cast<BusNumber>(*chosen) == bus);
}

// Writes the bus heading before looking at the messages, so under GraphSignals a bus without
// selected signals still gets its heading.
void append_bus(std::string& out, BusNumber bus, const DbcDatabase& database, const AppGuideInputs& inputs, GuideDbcScope scope) {
    const auto to = std::back_inserter(out);
    const auto alias = inputs.aliases.find(bus);
    if (alias != inputs.aliases.end() && !is_blank(alias->second)) fmt::format_to(to, "\nBus {} ({})\n", bus, alias->second);
    else fmt::format_to(to, "\nBus {}\n", bus);
    std::vector<const Message*> messages;
    messages.reserve(database.dbc.messages.size());
    for (const Message& message : database.dbc.messages) messages.push_back(&message);
    // Sorts pointers, so the database keeps its own order. Messages whose masked ids are equal
    // stay in database order, which makes the output repeatable.
    std::ranges::stable_sort(messages, {}, [](const Message* m) { return m->message_id.value & kFrameIdMask; });
    std::size_t signal_count = 0;
    for (const Message* message : messages) signal_count += message->signals.size();
    // A rough estimate that saves repeated growth of the string: 10 messages with 200 signals
    // reserve 32,480 more bytes. It is skipped for GraphSignals, where much of the database may be
    // filtered out.
    if (scope != GuideDbcScope::GraphSignals) out.reserve(out.size() + signal_count * 160 + messages.size() * 48);
    std::vector<const Signal*> listed;
    for (const Message* message : messages) {
        const std::uint32_t id = message->message_id.value & kFrameIdMask;
        listed.clear();
        for (const Signal& signal : message->signals) {
            // Searched only under GraphSignals, since the test below stops early for other scopes.
            // Both ids are masked before comparing, so bits outside kFrameIdMask cannot prevent a
            // match.
            const auto selected = [&] {
                return std::ranges::any_of(inputs.graph_signals, [&](const SignalEntry& entry) {
                    return entry.bus == bus && (entry.message_id & kFrameIdMask) == id && entry.signal_name == signal.name;
                });
            };
            if (scope != GuideDbcScope::GraphSignals || selected()) listed.push_back(&signal);
        }
        // A message with no signal to list gets no line of its own, and neither does one defined
        // without signals.
        if (listed.empty()) continue;
        append_guide_message_line(out, id, *message);
        for (const Signal* signal : listed) append_guide_signal_line(out, *signal);
    }
}

// Appends the project context, if any, after a blank line; its trailing blanks left out.
void append_project_context(std::string& out, const AppGuideInputs& inputs) {
    const GuiAppWorkspaceState& state = inputs.state;
    const GuideDbcScope scope = state.guide_dbc_scope;
    const bool names = state.guide_include_script_names && (!inputs.script_names.empty() || !inputs.system_variables.empty());
    // Leaves the output untouched when there would be nothing under the heading: no DBC scope, and
    // names either not wanted or both lists empty.
    if (scope == GuideDbcScope::None && !names) return;
    out +=
        "\n\n==================== AVAILABLE PROJECT CONTEXT ====================\n\n"
        "Use only the exact Bus, message ID, message name, signal name, and script names listed below. Do not invent project "
        "identifiers.\n";
    if (scope != GuideDbcScope::None) {
        for (const auto& [bus, database] : inputs.dbcs)
            if (database && bus_listed(scope, state.guide_bus, bus)) append_bus(out, bus, *database, inputs, scope);
    }
    if (scope == GuideDbcScope::GraphSignals && inputs.graph_signals.empty()) out += "\nNo graph signals are currently selected.\n";
    if (state.guide_include_script_names) {
        // The set sorts the names and drops repeats, so b, a, b is listed as a, b. The variables
        // below are treated the same way.
        const std::set<std::string> scripts(inputs.script_names.begin(), inputs.script_names.end());
        if (!scripts.empty()) {
            out += "\nAvailable scripts:\n";
            for (const std::string& name : scripts) fmt::format_to(std::back_inserter(out), "- {}\n", name);
        }
        std::set<std::string> variables;
        for (const SystemVariable& variable : inputs.system_variables) variables.insert(variable.name);
        if (!variables.empty()) {
            out += "\nAvailable Script system variables:\n";
            for (const std::string& name : variables) fmt::format_to(std::back_inserter(out), "- {}\n", name);
        }
    }
    // Drops the last line break, so the two that the next section starts with give one blank line.
    // trim_end cuts only at the end, so the size of its result is the new length.
    out.resize(trim_end(out).size());
}

}  // namespace

// Works on a copy: clearing the selection, leaving preview and migrating old blocks do not touch
// the document being edited.
GuiAppPackage guide_package(const GuiAppWorkspaceState& state) {
    GuiAppPackage package;
    package.title = state.title;
    package.app = state;
    GuiAppWorkspaceState& app = package.app;
    app.selected_widget.reset();
    app.selected_widgets.clear();
    app.selected_block.reset();
    app.selected_blocks.clear();
    app.selected_connection.reset();
    app.is_preview = false;
    // Replaces old block kinds before the package is written, because the guide's rules tell the
    // AI not to generate them.
    migrate_legacy_gui_blocks(app);
    return package;
}

// Fails if a marker is missing or if the schema marker does not stand before the current-app
// marker.
std::expected<std::string, std::string> build_app_builder_ai_guide(const AppGuideInputs& inputs, std::string_view guide_template) {
    const GuiAppWorkspaceState& state = inputs.state;
    std::string guide(guide_template);
    // Fills the last "{}" and leaves earlier ones as they are; a template without one goes on
    // unfilled. This must happen before the views below are taken, since replacing text can move
    // the string's storage.
    if (const std::size_t placeholder = guide.rfind("{}"); placeholder != std::string::npos)
        guide.replace(placeholder, 2, guide_package(state).to_json_text());
    // Takes the first match. In the stored template the marker stands before the package, so the
    // same words inside the app's own texts cannot be mistaken for it.
    const std::size_t marker = guide.find(kGuideCurrentAppMarker);
    if (marker == std::string::npos) return std::unexpected("AI guide current-app marker is missing.");
    const std::string_view full(guide);
    const std::string_view first = full.substr(0, marker);
    const std::string_view current_app = full.substr(marker + kGuideCurrentAppMarker.size());
    const std::size_t schema = first.find(kGuideSchemaMarker);
    if (schema == std::string_view::npos) return std::unexpected("AI guide schema marker is missing.");
    // Title, task and rules come from before the schema marker and do not depend on an option. The
    // marker itself is not part of this slice, so it is added back below when the shapes are
    // wanted.
    std::string out(trim_end(first.substr(0, schema)));
    if (state.guide_include_schema) {
        out += "\n\n";
        out += kGuideSchemaMarker;
        out += trim_end(first.substr(schema + kGuideSchemaMarker.size()));
    }
    append_project_context(out, inputs);
    if (state.guide_include_current_app) {
        out += "\n\n";
        out += kGuideCurrentAppMarker;
        out += current_app;
    }
    if (state.guide_include_script_guide) {
        out += "\n\n==================== SCRIPT AUTOMATION (.NARVO) GUIDE ====================\n\n";
        out += "Note: .narvo Script is a separate automation file used alongside .nrvapp App Builder. Keep .nrvapp JSON and .narvo "
               "script code strictly separated into distinct documents.\n\n";
        // Asks for the script API and variables but no script text, and passes on the same DBC
        // scope and bus as the app guide uses.
        out += build_script_ai_guide(ScriptGuideInputs{.script = {},
                                                       .system_variables = inputs.system_variables,
                                                       .dbcs = &inputs.dbcs,
                                                       .context_signals = inputs.graph_signals,
                                                       .include_api = true,
                                                       .include_script = false,
                                                       .include_system_variables = true,
                                                       .dbc_context = state.guide_dbc_scope,
                                                       .chosen_bus = state.guide_bus});
    }
    return out;
}

// For GraphSignals the caller's count is returned as it is, without looking into the databases. A
// specific bus that is unset, negative, not in the map or without a database counts as 0.
std::uint64_t count_guide_signal_definitions(GuideDbcScope scope, std::optional<std::int32_t> bus, const DbcDatabaseMap& dbcs,
                                             std::size_t graph_signals) {
    const auto signals_of = [](const DbcDatabase& database) {
        std::uint64_t count = 0;
        for (const Message& message : database.dbc.messages) count += message.signals.size();
        return count;
    };
    switch (scope) {
        case GuideDbcScope::None: return 0;
        case GuideDbcScope::GraphSignals: return graph_signals;
        case GuideDbcScope::SpecificBus: {
            if (!bus || *bus < 0) return 0;
            const auto found = dbcs.find(static_cast<BusNumber>(*bus));
            return found != dbcs.end() && found->second ? signals_of(*found->second) : 0;
        }
        // Leaves the switch for the sum below: buses with 120 and 80 signals give 200, and an
        // entry without a database adds nothing.
        case GuideDbcScope::AllLoadedBuses: break;
    }
    std::uint64_t count = 0;
    for (const auto& [number, database] : dbcs)
        if (database) count += signals_of(*database);
    return count;
}

// GraphSignals with no signal selected blocks copying even when other parts are included; with no
// part included, copying is blocked too.
bool guide_copy_allowed(const GuiAppWorkspaceState& state, std::size_t graph_signals) {
    const bool any = state.guide_include_schema || state.guide_include_current_app || state.guide_include_script_names ||
                     state.guide_include_script_guide || state.guide_dbc_scope != GuideDbcScope::None;
    return any && !(state.guide_dbc_scope == GuideDbcScope::GraphSignals && graph_signals == 0);
}

}  // namespace narvo
