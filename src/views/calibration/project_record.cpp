#include "views/calibration/project_record.hpp"

#include <chrono>

#include "xcp/session_definitions.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

void apply_calibration_record(const ProjectConfig& project, XcpEngine& xcp, CalibrationState& tab, const ConsoleSink& console) {
    replace_calibration_workspace(xcp, tab, project.xcp_workspace);
    xcp.graph_selected_xcp_sources.clear();
    for (const auto& [graph, sources] : project.graph_selected_xcp_sources) {
        for (const auto& source : sources) {
            if (std::holds_alternative<XcpVariableId>(source)) xcp.graph_selected_xcp_sources[graph].push_back(source);
        }
    }
    load_saved_xcp_definitions(xcp, console, std::chrono::steady_clock::now());
}

void store_calibration_record(const XcpEngine& xcp, ProjectConfig& project) {
    project.xcp_workspace = xcp_workspace_for_save(xcp.workspace);
    auto& graphs = project.graph_selected_xcp_sources;
    for (auto& [graph, sources] : graphs) {
        std::erase_if(sources, [](const DataSourceId& source) { return std::holds_alternative<XcpVariableId>(source); });
    }
    for (const auto& [graph, sources] : xcp.graph_selected_xcp_sources) {
        if (sources.empty()) continue;
        auto& list = graphs[graph];
        list.insert(list.end(), sources.begin(), sources.end());
    }
    std::erase_if(graphs, [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace narvo
