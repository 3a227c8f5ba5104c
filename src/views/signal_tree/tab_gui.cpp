#include "views/signal_tree/tab.hpp"

#include <set>

namespace narvo {

SignalTreeRequests show_signal_tree_tab(SignalTreeTabs& tabs, SignalGraphs& graphs, const SignalTreeTabContext& ctx) {
    const std::set<TreeMessageKey>& logged = tabs.logged.of(ctx.frames);
    const GraphSelections selections = graph_selections(graphs);
    SignalTreeInputs inputs{ctx.buses, logged, ctx.statistics, ctx.graph_instances, selections};
    inputs.project_load_count = ctx.project_load_count;
    inputs.dbc_popup_open = ctx.dbc_popup_open;
    inputs.metrics = ctx.metrics;
    SignalTreeRequests requests;
    show_signal_tree(tabs.tree, inputs, requests);
    assign_tree_signals(graphs, requests.graph);
    return requests;
}

}  // namespace narvo
