#include "views/signal_graph/signal_index.hpp"

#include <gtest/gtest.h>

#include "views/signal_graph/engine_dbc.hpp"

namespace narvo {
namespace {

DbcDatabaseMap engine_dbc() { return {{1, test_support::graph_engine_database()}}; }

TEST(GraphSignalIndex, SplitsTheListOnceAndRebuildsOnlyWhenTheListOrTheDbcsChange) {
    const std::vector<SignalKey> listed = {
        {1, 256, "Speed"}, {1, 256, "Gone"}, {1, 256, "Speed"}, {2, 256, "Speed"}, {1, 256, "Temp"}, {1, 999, "Gone"}};
    std::optional<GraphSignalIndex> index;
    const DbcDatabaseMap dbcs = engine_dbc();
    EXPECT_TRUE(refresh_graph_signal_index(index, listed, dbcs));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->known, (std::vector<SignalKey>{{1, 256, "Speed"}, {1, 256, "Temp"}}));
    // Bus 2 has no DBC yet: its signal is neither known nor reported.
    EXPECT_EQ(index->unknown, (std::vector<SignalKey>{{1, 256, "Gone"}, {1, 999, "Gone"}}));

    EXPECT_FALSE(refresh_graph_signal_index(index, listed, dbcs));
    // The same names against another load of the DBC: rebuilt, nothing new to report.
    EXPECT_FALSE(refresh_graph_signal_index(index, listed, engine_dbc()));
    EXPECT_EQ(index->known.size(), 2u);
    // No DBC at all: nothing is known, nothing is reported.
    EXPECT_FALSE(refresh_graph_signal_index(index, listed, DbcDatabaseMap{}));
    EXPECT_TRUE(index->known.empty());
}

TEST(GraphSignalIndex, AWarningNamesTenSignalsAndCountsTheRest) {
    std::vector<SignalKey> listed;
    for (int i = 0; i < 25; ++i) listed.push_back({1, 0x1ABCDEF0u | 0x80000000u, "X" + std::to_string(i)});
    std::optional<GraphSignalIndex> index;
    const auto warning = refresh_graph_signal_index(index, listed, engine_dbc());
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->starts_with("25 graph signals are not found in the loaded DBC files and not plotted: X0 (Bus 1, "
                                     "0x1ABCDEF0), X1 (Bus 1, 0x1ABCDEF0)"))
        << *warning;
    EXPECT_TRUE(warning->ends_with("X9 (Bus 1, 0x1ABCDEF0) and 15 more")) << *warning;
}

}  // namespace
}  // namespace narvo
