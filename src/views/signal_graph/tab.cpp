/*
 * Turns the answer to a CSV path question into an export request over the graph's DBC signals
 * followed by its pushed sources, with the hidden keys handed along.
 */
#include "views/signal_graph/tab.hpp"

#include "views/signal_graph/csv.hpp"
#include "views/signal_graph/model.hpp"

namespace narvo {

std::optional<std::filesystem::path> answer_graph_csv_path(SignalGraphs& graphs, std::uint64_t instance,
                                                           const BusCatalogue& buses,
                                                           std::span<const GraphPushedSource> pushed_sources,
                                                           const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) {
        // An empty answer also clears a request left from before.
        graphs.csv_request.reset();
        return std::nullopt;
    }
    const std::filesystem::path target = graph_csv_target(paths.front());
    const GraphState& state = graphs.graph(instance);
    auto plotted = plotted_graph_signals(state.selected_signals, buses.databases(), buses.aliases(), graphs.series,
                                         graphs.colors, std::nullopt);
    for (PlottedSignal& pushed : plotted_pushed_sources(pushed_sources, graphs.series, graphs.colors, std::nullopt)) {
        plotted.push_back(std::move(pushed));
    }
    graphs.csv_request = GraphCsvExportRequest{target, graph_csv_sources(plotted, state.hidden_signals)};
    // A bare file name has no parent folder: the request is still stored, so an empty result does
    // not by itself mean that no request was made.
    if (target.parent_path().empty()) return std::nullopt;
    return target.parent_path();
}

}  // namespace narvo
