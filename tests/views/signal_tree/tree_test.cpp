// The Signal Tree's list: ordering by header clicks, and the graph requests a
// signal click raises.

#include <gtest/gtest.h>

#include "views/signal_tree/tree.hpp"
#include "views/signal_tree/view.hpp"

namespace narvo {
namespace {

TEST(SignalTreeRows, HeaderClicksAndOrder) {
    std::vector<SignalTreeMessageRow> rows{{"b", {}, 1, 3}, {"a", {}, 2, 1}, {"c", {}, 1, 2}};
    std::vector<SignalTreeSortKey> keys;
    const BusAliasMap aliases{{2, "Alpha"}};
    const auto order = [&] {
        order_signal_tree_rows(rows, keys, aliases);
        std::string out;
        for (const auto& row : rows) out += row.label;
        return out;
    };
    EXPECT_EQ(order(), "bca");
    click_sort_header(keys, SignalTreeSortField::Name);
    EXPECT_EQ(order(), "abc");
    click_sort_header(keys, SignalTreeSortField::Name);
    EXPECT_EQ(order(), "cba");
    click_sort_header(keys, SignalTreeSortField::Id);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(order(), "acb");
    keys = {};
    click_sort_header(keys, SignalTreeSortField::Bus);  // bus 1 has no alias: empty text first
    EXPECT_EQ(order(), "bca");
    click_sort_header(keys, SignalTreeSortField::Bus);
    click_sort_header(keys, SignalTreeSortField::Bus);
    EXPECT_TRUE(keys.empty());
}

TEST(SignalTreeRows, SignalClicksRaiseGraphRequests) {
    SignalTreeState state;
    GraphSelections selections;
    const SignalKey speed{2, 419, "VehicleSpeed"};
    const SignalKey flag{2, 419, "Flag"};
    // No graph: graph 1 toggles; the same signal listed twice goes on one click.
    for (int i = 0; i < 2; ++i) {
        const auto request = click_signal_name(state, speed, {}, {});
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->graph_instance, 1u);
        apply_graph_requests(selections, {*request});
    }
    EXPECT_TRUE(selections[1].empty());
    selections[3] = {speed, speed};
    apply_graph_requests(selections, {*click_signal_name(state, speed, {3}, {})});
    EXPECT_TRUE(selections[3].empty());
    // Two graphs: a click picks the signal for the popup, a second drops it, another moves it.
    EXPECT_FALSE(click_signal_name(state, speed, {2, 5}, {}).has_value());
    EXPECT_EQ(state.pending->signal, speed);
    click_signal_name(state, speed, {2, 5}, {});
    EXPECT_FALSE(state.pending.has_value());
    click_signal_name(state, speed, {2, 5}, {});
    click_signal_name(state, flag, {2, 5}, {});
    EXPECT_EQ(state.pending->signal, flag);
}

}  // namespace
}  // namespace narvo
