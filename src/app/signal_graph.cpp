/*
 * Translates the window's state into the inputs the Signal Graph code works on, and carries its
 * results back to the console and the repaint schedule. graph_feed is the common base: the series
 * sync takes it directly and the range loads receive it inside graph_range_inputs. The two
 * per-frame steps work on the window's shared signal_graphs, while the other functions only read
 * the window. Sources outside the DBC lists come from two places, the XCP engine and the window's
 * own selection, and are joined in graph_pushed_sources.
 */
#include "app/signal_graph.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "app/workspace.hpp"
#include "xcp/elements.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

// Delay used when a load step asks for a repaint soon rather than at once.
constexpr auto kRangeLoadRepaint = std::chrono::milliseconds(16);

// The access type alone decides the kind. Types without an integer case, including ones added
// later, fall through to Float.
PlotValueKind value_kind_of(XcpDataType type) {
    switch (type) {
        case XcpDataType::U8:
        case XcpDataType::U16:
        case XcpDataType::U32:
        case XcpDataType::U64: return PlotValueKind::Unsigned;
        case XcpDataType::I8:
        case XcpDataType::I16:
        case XcpDataType::I32:
        case XcpDataType::I64: return PlotValueKind::Signed;
        default: return PlotValueKind::Float;
    }
}

// The XCP variables a Signal Graph plots, as the graph describes them: the
// element's name, label
// "XCP::{session name}::{element name}", bus "XCP Bus {channel}", the A2L
// unit, and the value kind of the access type. A source whose session or
// variable is gone is listed but not plotted.
std::vector<GraphPushedSource> xcp_graph_sources(const XcpEngine& xcp, std::uint64_t graph) {
    std::vector<GraphPushedSource> out;
    const auto list = xcp.graph_selected_xcp_sources.find(graph);
    if (list == xcp.graph_selected_xcp_sources.end()) return out;
    for (const auto& source : list->second) {
        const auto* variable = std::get_if<XcpVariableId>(&source);
        // The list can hold other kinds of source; only XCP variables are answered here.
        if (!variable) continue;
        GraphPushedSource entry{source, std::nullopt};
        const XcpSession* session = find_xcp_session(xcp.workspace, variable->session_id);
        const auto element = session ? resolve_xcp_element(session->variables, variable->variable_id) : std::nullopt;
        // Both the session and the element must resolve. Otherwise the entry goes out with empty
        // labels, so the graph keeps the selection although it can't plot it.
        if (session && element) {
            PushedSourceLabels labels;
            labels.name = element->symbol.name;
            labels.label = fmt::format("XCP::{}::{}", session->name, element->symbol.name);
            labels.channel_label = fmt::format("XCP Bus {}", session->transport.channel);
            labels.hover_text = labels.label;
            if (element->metadata && element->metadata->unit) labels.unit = *element->metadata->unit;
            labels.value_kind = value_kind_of(element->symbol.data_type);
            entry.labels = std::move(labels);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

GraphFeed graph_feed(const AnalyzerApp& app) {
    GraphFeed feed{
        .databases = app.buses.databases(),
        .frames = app.measurement->store().frame_list,
        .measuring = app.measurement_running,
        .loading = app.log_loading.receiver.has_value(),
        .session = std::nullopt,
    };
    // The session stays empty unless a disk log is open, which is how readers of the feed tell the
    // two cases apart.
    if (app.disk_log.log) feed.session.emplace(GraphDiskSession{app.disk_log.log->folder, app.disk_log.log->manifest});
    return feed;
}

std::vector<std::uint64_t> open_signal_graph_instances(const AnalyzerApp& app) {
    std::vector<std::uint64_t> open;
    for (const Workspace& ws : app.workspaces) {
        // A graph shown in several workspaces is listed once, at its first place: workspaces
        // holding 1, 3 and 3, 2 give 1, 3, 2.
        for (std::uint64_t n : signal_graph_tab_instances(ws.dock_state)) {
            if (std::ranges::find(open, n) == open.end()) open.push_back(n);
        }
    }
    return open;
}

void keep_open_graph_lists(AnalyzerApp& app) {
    // Forgetting comes first, so the sync that follows no longer sees the signals of closed
    // graphs.
    forget_unopened_graph_lists(app.signal_graphs, open_signal_graph_instances(app));
    sync_graph_series(app.signal_graphs, graph_feed(app));
}

GraphRangeInputs graph_range_inputs(const AnalyzerApp& app) {
    // The statistics are passed as a pointer into the window, so these inputs must not outlive it.
    return GraphRangeInputs{
        .feed = graph_feed(app),
        .visible_graphs = app.signal_graph_instances_in_workspace(),
        .log_loading = app.log_loading.receiver.has_value(),
        .statistics = &app.log_loading.signal_stats,
    };
}

std::vector<GraphPushedSource> graph_pushed_sources(const AnalyzerApp& app, std::uint64_t instance) {
    // The XCP variables first (their list lives with the XCP sessions, which
    // remap and prune it as definitions load), then the system variables and
    // other sources the window lists.
    std::vector<GraphPushedSource> out = xcp_graph_sources(app.xcp, instance);
    const auto listed = app.graph_selected_sources.find(instance);
    if (listed == app.graph_selected_sources.end()) return out;
    const std::vector<SystemVariable>& declared = app.scripts.workspace.system_variables;
    for (const DataSourceId& source : listed->second) {
        // XCP variables are left to the list above; taking them here as well could list one twice.
        if (std::holds_alternative<XcpVariableId>(source)) continue;
        GraphPushedSource pushed{source, std::nullopt};
        if (const auto* variable = std::get_if<SystemVariableId>(&source)) {
            // An undeclared variable stays in the result without labels, as do sources of other
            // kinds.
            if (std::ranges::any_of(declared, [&](const SystemVariable& v) { return v.name == variable->name; })) {
                pushed.labels = system_variable_labels(variable->name);
            }
        }
        out.push_back(std::move(pushed));
    }
    return out;
}

void run_graph_range_loads(AnalyzerApp& app, WindowPort& window) {
    // This calls the overload that takes the graphs and their inputs, not this function again.
    const GraphRangeStep step = run_graph_range_loads(app.signal_graphs, graph_range_inputs(app));
    for (const std::string& error : step.errors) push_console_line(app, ConsoleLevel::Error, error);
    if (step.repaint) window.request_repaint();
    if (step.repaint_soon) window.request_repaint_after(kRangeLoadRepaint);
}

}  // namespace narvo
