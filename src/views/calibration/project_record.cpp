/*
 * Moves XCP sessions and graph source lists between a project record and the running program, and
 * rewrites a record in place for loading, saving and change detection. The record holds one source
 * list per graph, while the program keeps XCP sources in the engine and the others in the window's
 * map, so applying splits each list and collecting joins the two again. Collecting puts the
 * window's sources first, so a mixed order in a record is not kept across a round trip.
 */
#include "views/calibration/project_record.hpp"

#include <chrono>

#include "project/paths.hpp"
#include "views/calibration/state.hpp"
#include "xcp/session_definitions.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// Rewrites "a2l_path" and "symbol_path" of every session.
template <typename Rewrite>
void rewrite_xcp_paths(XcpWorkspace& workspace, const Rewrite& rewrite) {
    for (auto& session : workspace.sessions) {
        // Both paths are optional; a session without one stays without it.
        if (session.symbol_path) session.symbol_path = rewrite(*session.symbol_path);
        if (session.a2l_path) session.a2l_path = rewrite(*session.a2l_path);
    }
}

bool is_xcp(const DataSourceId& source) { return std::holds_alternative<XcpVariableId>(source); }

}  // namespace

void apply_load_rules(CalibrationProjectRecord& record, const std::filesystem::path& project_path) {
    // Paths are resolved first, so the preparation below already sees the resolved ones.
    rewrite_xcp_paths(record.xcp_workspace, [&](const std::string& stored) { return resolve_project_path(stored, project_path); });
    for (auto& session : record.xcp_workspace.sessions) prepare_loaded_xcp_session(session);
}

void apply_save_rules(CalibrationProjectRecord& record, const std::filesystem::path& project_path) {
    record.xcp_workspace = xcp_workspace_for_save(record.xcp_workspace);
    rewrite_xcp_paths(record.xcp_workspace, [&](const std::string& path) { return project_relative_path(path, project_path); });
}

void apply_fingerprint_rules(CalibrationProjectRecord& record) {
    for (auto& session : record.xcp_workspace.sessions) session.variables.clear();
}

void apply_calibration_record(const CalibrationProjectRecord& record, XcpEngine& xcp, CalibrationState& tab,
                              std::map<std::uint64_t, std::vector<DataSourceId>>& window_sources,
                              const ConsoleSink& console) {
    // Workers end before the workspace is replaced under them.
    stop_all_xcp_sessions(xcp);
    replace_calibration_workspace(xcp, tab, record.xcp_workspace);
    xcp.graph_selected_xcp_sources.clear();
    for (const auto& [graph, sources] : record.graph_selected_xcp_sources) {
        for (const auto& source : sources) {
            // Indexing only after the test keeps graphs without XCP sources out of the engine's
            // map.
            if (is_xcp(source)) xcp.graph_selected_xcp_sources[graph].push_back(source);
        }
    }
    load_saved_xcp_definitions(xcp, console, std::chrono::steady_clock::now());
    window_sources = record.graph_selected_xcp_sources;
    // With [X, S] stored for graph 3, X being XCP, the engine now holds [X] and the window keeps
    // [S].
    for (auto& [graph, sources] : window_sources) std::erase_if(sources, is_xcp);
    std::erase_if(window_sources, [](const auto& entry) { return entry.second.empty(); });
}

void collect_calibration_record(const XcpEngine& xcp,
                                const std::map<std::uint64_t, std::vector<DataSourceId>>& window_sources,
                                CalibrationProjectRecord& record) {
    record.xcp_workspace = xcp_workspace_for_save(xcp.workspace);
    auto& graphs = record.graph_selected_xcp_sources;
    graphs.clear();
    for (const auto& [graph, sources] : window_sources) {
        if (!sources.empty()) graphs[graph] = sources;
    }
    // XCP sources come from the engine alone; without this filter, window [S, X] and engine [X]
    // would give [S, X, X].
    for (auto& [graph, sources] : graphs) std::erase_if(sources, is_xcp);
    for (const auto& [graph, sources] : xcp.graph_selected_xcp_sources) {
        if (sources.empty()) continue;
        auto& list = graphs[graph];
        list.insert(list.end(), sources.begin(), sources.end());
    }
    // The filter above can empty a list that held only XCP sources.
    std::erase_if(graphs, [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace narvo
