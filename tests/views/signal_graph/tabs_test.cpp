// The Signal Tree fills the graphs' signal lists.

#include "views/signal_graph/tabs.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(SignalGraphTabs, SignalTreeTogglesSignalsInTheGraphLists) {
    SignalGraphs graphs;
    const std::uint64_t graph = 1;
    graphs.graph(graph);
    const SignalKey speed{2, 0x100, "Speed"};
    // The first request adds the signal to the graph's empty list. The identical request further
    // down finds it there and takes it out again, so one kind of request serves both directions.
    assign_tree_signals(graphs, {GraphAssignmentRequest{speed, graph}});
    EXPECT_EQ(graphs.graphs.at(graph).selected_signals, std::vector<SignalKey>{speed});
    EXPECT_EQ(graph_selections(graphs).at(graph), std::vector<SignalKey>{speed});
    assign_tree_signals(graphs, {GraphAssignmentRequest{speed, graph}});
    EXPECT_TRUE(graphs.graphs.at(graph).selected_signals.empty());
}

}  // namespace
}  // namespace narvo
