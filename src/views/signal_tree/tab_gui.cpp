#include "views/signal_tree/tab.hpp"

#include <set>

namespace narvo {

SignalTreeRequests show_signal_tree_tab(SignalTreeTabs& tabs, const SignalTreeTabContext& ctx) {
    const std::set<TreeMessageKey>& logged = tabs.logged.of(ctx.frames);
    SignalTreeInputs inputs{ctx.buses, logged, ctx.statistics, ctx.graph_instances, ctx.graph_selections};
    inputs.project_load_count = ctx.project_load_count;
    inputs.dbc_popup_open = ctx.dbc_popup_open;
    inputs.metrics = ctx.metrics;
    SignalTreeRequests requests;
    show_signal_tree(tabs.tree, inputs, requests);
    return requests;
}

}  // namespace narvo
