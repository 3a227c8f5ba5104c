/*
 * Turns the sources selected for one graph into the entries that graph receives. An XCP source is
 * looked up in two steps, session then variable, and gets labels only when both are found;
 * otherwise its entry goes out with no labels. Sources of another kind are dropped, and the
 * selection's order is kept.
 */
#include "views/calibration/graph_sources.hpp"

#include <fmt/format.h>

#include "xcp/elements.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

namespace {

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
        // F32, F64 and Bytes all end up here.
        default: return PlotValueKind::Float;
    }
}

}  // namespace

std::vector<GraphPushedSource> xcp_graph_sources(const CalibrationState& state, std::uint64_t graph) {
    std::vector<GraphPushedSource> out;
    const auto list = state.graph_selected_xcp_sources.find(graph);
    if (list == state.graph_selected_xcp_sources.end()) return out;
    for (const auto& source : list->second) {
        const auto* xcp = std::get_if<XcpVariableId>(&source);
        if (!xcp) continue;
        GraphPushedSource entry{source, std::nullopt};
        const XcpSession* session = find_xcp_session(state.workspace, xcp->session_id);
        // The ID may be that of a single array element, since the managed table passes element
        // keys as variable IDs. Without a session there is nothing to search, so the element stays
        // empty.
        const auto element = session ? resolve_xcp_element(session->variables, xcp->variable_id) : std::nullopt;
        if (session && element) {
            PushedSourceLabels labels;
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

}  // namespace narvo
