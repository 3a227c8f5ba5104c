/*
 * Loads the ELF or A2L definitions of sessions through one loader held by the engine, and watches
 * their files for changes. A load is started for one session or for the saved definitions of the
 * workspace; take_definition_result is then called repeatedly to fetch the results and apply each
 * to its session. Applying a definition replaces the session's variables, carries the saved
 * selections over to them and brings the graph sources into line. A failed load instead updates
 * the tracking state that later file checks work from, or stops the session, depending on how the
 * load was started.
 */
#include "xcp/session_definitions.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/elements.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// Counts a config as one selection plus one for each of its elements: two configs with 3 and 0
// elements give 5. managed_count counts enabled variables the same way, so the two totals can be
// subtracted.
std::size_t selection_count(const std::vector<XcpVariableConfig>& configs) {
    std::size_t n = 0;
    for (const auto& config : configs) n += 1 + config.array_elements.size();
    return n;
}

std::size_t managed_count(const std::vector<XcpVariable>& variables) {
    std::size_t n = 0;
    for (const auto& variable : variables) {
        if (variable.enabled) n += 1 + variable.array_elements.size();
    }
    return n;
}

void settle_after_load(XcpEngine& engine, XcpSession& session, const std::filesystem::path& path,
                       std::chrono::steady_clock::time_point now) {
    XcpSessionRuntimeView& view = session_view(engine, session.id);
    // File checks run only for Disconnected sessions, so a session left in Failed would no longer
    // have its definition file watched.
    if (view.connection == XcpConnectionState::Failed) view.connection = XcpConnectionState::Disconnected;
    refresh_definition_state(view.definition, view.problem, path, !session.variable_configs.empty(), now);
}

void apply_elf(XcpEngine& engine, XcpSession& session, const std::filesystem::path& path,
               std::vector<XcpSymbol> symbols, const ConsoleSink& console, std::chrono::steady_clock::time_point now) {
    // Collected while the session still holds its old variables; the next line replaces them, and
    // the key remap below needs the old selections as well.
    const std::vector<XcpVariableConfig> configs = collect_xcp_variable_configs(session);
    session.variables = variables_from_symbols(std::move(symbols));
    session.variable_configs = resolve_saved_selections(configs, session.variables);
    (void)reconcile_variable_elements(session.variables);
    session.symbol_path = path.string();
    session.definition_source = XcpDefinitionSource::Elf;
    settle_after_load(engine, session, path, now);
    const std::size_t saved = selection_count(configs);
    const std::size_t applied = managed_count(session.variables);
    // The counts are unsigned, so the comparison keeps the difference from wrapping when more is
    // applied than was saved. With 5 saved and 3 applied, 2 are reported as skipped.
    const std::size_t skipped = saved > applied ? saved - applied : 0;
    // Old element keys are remapped before pruning, so that pruning judges the graph sources by
    // their new keys.
    remap_graph_element_sources(engine.graph_selected_xcp_sources, session.id, build_element_key_remap(configs, session.variables));
    prune_xcp_graph_sources(engine.graph_selected_xcp_sources, session.id, &session);
    console.push(ConsoleLevel::Normal, fmt::format("[XCP][{}] Loaded {} ELF/AXF symbols.", session.name, session.variables.size()));
    if (skipped > 0) {
        console.push(ConsoleLevel::Warning,
                     fmt::format("[XCP][{}] {} saved variable/member selection(s) were not found in the current ELF/AXF "
                                 "and were skipped.",
                                 session.name, skipped));
    }
}

void apply_a2l(XcpEngine& engine, XcpSession& session, const std::filesystem::path& path, A2lDefinition definition,
               const ConsoleSink& console, std::chrono::steady_clock::time_point now) {
    // Name and transport change only where the file supplies them; otherwise the session keeps its
    // own.
    if (definition.session_name) session.name = *definition.session_name;
    if (definition.transport) session.transport = *definition.transport;
    const std::vector<XcpVariableConfig> configs = collect_xcp_variable_configs(session);
    session.variables = std::move(definition.variables);
    // The variables start disabled and without elements, so that what ends up selected comes from
    // the saved configs and not from the loaded definition.
    for (auto& variable : session.variables) {
        variable.enabled = false;
        variable.array_elements.clear();
    }
    session.variable_configs = resolve_saved_selections(configs, session.variables);
    (void)reconcile_variable_elements(session.variables);
    session.a2l_path = path.string();
    session.definition_source = XcpDefinitionSource::A2l;
    settle_after_load(engine, session, path, now);
    // Built from the new variables, so it must follow the resolving above. The erase below then
    // drops this session's tune entries whose key is no longer tunable and leaves other sessions'
    // entries alone.
    const std::set<std::string> tunable = tunable_keys(session);
    remap_graph_element_sources(engine.graph_selected_xcp_sources, session.id, build_element_key_remap(configs, session.variables));
    std::erase_if(engine.tune_status, [&](const auto& entry) {
        return entry.first.first == session.id && !tunable.contains(entry.first.second);
    });
    prune_xcp_graph_sources(engine.graph_selected_xcp_sources, session.id, &session);
    // Sent after the transport and variables are in place. An ELF load leaves the transport as it
    // was and has no such step.
    send_xcp_session_config(engine, session.id);
    console.push(ConsoleLevel::Normal, fmt::format("[XCP][{}] Loaded {} A2L definitions.", session.name, session.variables.size()));
    for (const std::string& note : definition.notes) {
        console.push(ConsoleLevel::Warning, fmt::format("[XCP][{}] {}", session.name, note));
    }
}

// Tells three kinds of failed load apart, testing from_project first. A load from the project
// empties the variables and blocks connecting; a reload keeps the old variables and stamp but also
// blocks connecting; any other load stops the session with the error.
void apply_failure(XcpEngine& engine, const DefinitionLoadResult& result, const ConsoleSink& console) {
    const std::string& error = result.outcome.error();
    XcpSession* session = find_xcp_session(engine.workspace, result.session_id);
    if (result.from_project) {
        if (session) {
            session->variables.clear();
            // The variables have just changed, and take_definition_result raises the generation
            // only for successful loads.
            ++engine.definition_generation;
            XcpDefinitionTracking& t = session_view(engine, session->id).definition;
            t.connect_blocked = true;
            t.stamp = DefinitionFileStamp{};
            // The file's present state is kept as a pending change beside an empty stamp. A file
            // that exists counts as confirmed with 2 confirmations; a missing one starts at 1,
            // unconfirmed.
            t.pending = read_definition_stamp(result.path);
            t.change_confirmed = t.pending->present;
            t.confirmations = t.pending->present ? 2 : 1;
        }
        // Works by id and stands outside the check, so graph sources go even when the session
        // itself no longer exists.
        remove_xcp_source_entries(engine.graph_selected_xcp_sources, result.session_id);
        log_xcp_message(engine, result.session_id, error, console);
    } else if (result.is_reload) {
        if (session) {
            XcpDefinitionTracking& t = session_view(engine, session->id).definition;
            t.pending = read_definition_stamp(result.path);
            t.change_confirmed = t.pending->present;
            t.connect_blocked = true;
            t.confirmations = 1;
        }
        log_xcp_message(engine, result.session_id, error, console);
    } else {
        stop_xcp_session(engine, result.session_id, error, console);
    }
}

}  // namespace

// Gives nothing when no source is recorded, even if a path is saved; unlike
// load_saved_xcp_definitions, it does not infer the source from the paths.
std::optional<std::pair<XcpDefinitionSource, std::filesystem::path>> current_definition(const XcpSession& session) {
    if (!session.definition_source) return std::nullopt;
    const auto& path = *session.definition_source == XcpDefinitionSource::A2l ? session.a2l_path : session.symbol_path;
    if (!path) return std::nullopt;
    return std::pair{*session.definition_source, std::filesystem::path(*path)};
}

// If the loader cannot be started, the error is logged and the engine's present loader stays in
// place.
void start_definition_load(XcpEngine& engine, const std::string& session_id, std::filesystem::path path,
                           bool is_a2l, bool is_reload, const ConsoleSink& console) {
    auto loader = spawn_definition_load(session_id, std::move(path), is_a2l, is_reload);
    if (!loader) {
        log_xcp_message(engine, session_id, loader.error(), console);
        return;
    }
    engine.definition_loader = std::move(*loader);
}

// Sorts the sessions into load requests and errors first, so one session's bad path does not keep
// the others from loading. A session with neither source nor path is passed over without an error.
void load_saved_xcp_definitions(XcpEngine& engine, const ConsoleSink& console, std::chrono::steady_clock::time_point now) {
    std::vector<SavedDefinitionRequest> requests;
    std::vector<std::pair<std::string, std::string>> errors;
    for (const auto& session : engine.workspace.sessions) {
        std::optional<XcpDefinitionSource> source = session.definition_source;
        // Without a recorded source the ELF path wins when both paths are saved.
        if (!source) {
            if (session.symbol_path) {
                source = XcpDefinitionSource::Elf;
            } else if (session.a2l_path) {
                source = XcpDefinitionSource::A2l;
            } else {
                continue;
            }
        }
        const bool a2l = *source == XcpDefinitionSource::A2l;
        const auto& path = a2l ? session.a2l_path : session.symbol_path;
        if (!path) {
            errors.emplace_back(session.id, "Saved XCP definition path is missing.");
            continue;
        }
        std::error_code error;
        // The error_code overload does not throw, so a path that cannot be examined is reported as
        // not found like a missing one.
        if (!std::filesystem::is_regular_file(*path, error)) {
            errors.emplace_back(session.id, fmt::format("{} file not found: {}", a2l ? "A2L" : "ELF/AXF", quoted_name(*path)));
            continue;
        }
        requests.push_back(SavedDefinitionRequest{session.id, *path, a2l});
    }
    for (const auto& [session_id, text] : errors) {
        // With no stamp and nothing pending, tracking starts afresh, and connecting stays blocked.
        // Setting last_check to now records this moment as the latest check.
        XcpDefinitionTracking& t = session_view(engine, session_id).definition;
        t.stamp = DefinitionFileStamp{};
        t.pending.reset();
        t.confirmations = 0;
        t.change_confirmed = false;
        t.connect_blocked = true;
        t.last_check = now;
        remove_xcp_source_entries(engine.graph_selected_xcp_sources, session_id);
        log_xcp_message(engine, session_id, text, console);
    }
    if (requests.empty()) return;
    auto loader = spawn_saved_definitions_load(std::move(requests));
    if (!loader) {
        console.push(ConsoleLevel::Error, fmt::format("[XCP] {}", loader.error()));
        return;
    }
    engine.definition_loader = std::move(*loader);
}

// Takes at most one result per call and returns early while none is waiting. The loader is kept
// after a result, because a load of saved definitions can deliver several, and is released once
// its channel is disconnected and empty.
DefinitionTakeover take_definition_result(XcpEngine& engine, const ConsoleSink& console,
                                          std::chrono::steady_clock::time_point now) {
    if (!engine.definition_loader) return {};
    RecvStatus status = RecvStatus::Empty;
    std::optional<DefinitionLoadResult> result = engine.definition_loader->try_recv(&status);
    if (!result && status != RecvStatus::Disconnected) return {};
    DefinitionTakeover takeover;
    takeover.taken = true;
    if (!result) {
        engine.definition_loader.reset();
        return takeover;
    }
    if (!result->outcome) {
        apply_failure(engine, *result, console);
        return takeover;
    }
    XcpSession* session = find_xcp_session(engine.workspace, result->session_id);
    // The session may have been removed while its file was loading; the result is then dropped and
    // the generation stays as it was.
    if (!session) return takeover;
    ++engine.definition_generation;
    if (auto* a2l = std::get_if<A2lDefinition>(&*result->outcome)) {
        apply_a2l(engine, *session, result->path, std::move(*a2l), console, now);
        // Set for A2L only, so the caller can tell which session took a new A2L definition.
        takeover.a2l_session_id = session->id;
    } else {
        apply_elf(engine, *session, result->path, std::move(std::get<std::vector<XcpSymbol>>(*result->outcome)), console, now);
    }
    return takeover;
}

// Returns false without looking at the file unless the session exists, is Disconnected and has a
// current definition.
bool check_session_definition_change(XcpEngine& engine, const std::string& session_id, bool force,
                                     std::chrono::steady_clock::time_point now) {
    const XcpSession* session = find_xcp_session(engine.workspace, session_id);
    if (!session) return false;
    XcpSessionRuntimeView& view = session_view(engine, session_id);
    if (view.connection != XcpConnectionState::Disconnected) return false;
    const auto definition = current_definition(*session);
    if (!definition) return false;
    return check_definition_file_change(view.definition, view.problem, definition->second, force, now);
}

// The result says whether any file is being watched, not whether one changed: with one connected
// and one disconnected session that both have definitions, it is true even if the watched file is
// untouched.
bool track_definition_files(XcpEngine& engine, bool calibration_tab_open, std::chrono::steady_clock::time_point now) {
    if (!calibration_tab_open) {
        // Closing the tab drops changes not yet confirmed, so a half-observed change does not
        // carry over to the next time it is open.
        for (auto& [id, view] : engine.session_views) forget_unconfirmed_definition_change(view.definition);
        return false;
    }
    // No checks run while a load is in progress, since its result will update the same tracking
    // state.
    if (engine.definition_busy() || engine.workspace.sessions.empty()) return false;
    std::vector<std::string> watched;
    for (const auto& session : engine.workspace.sessions) {
        if (session_view(engine, session.id).connection == XcpConnectionState::Disconnected && current_definition(session)) {
            watched.push_back(session.id);
        }
    }
    for (const auto& id : watched) (void)check_session_definition_change(engine, id, false, now);
    return !watched.empty();
}

}  // namespace narvo
