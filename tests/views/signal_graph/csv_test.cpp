// What a graph hands the CSV export: its visible signals with all their points,
// and the target path with ".csv" added only when the chosen name has no extension.

#include "views/signal_graph/csv.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Any existing extension is kept, not just ".csv". The leading dot of ".hidden" does not start an
// extension under std::filesystem rules, so that name still gets the suffix.
TEST(GraphCsv, TargetGetsCsvOnlyWithoutAnExtension) {
    EXPECT_EQ(graph_csv_target("/tmp/out"), std::filesystem::path("/tmp/out.csv"));
    EXPECT_EQ(graph_csv_target("/tmp/out.txt"), std::filesystem::path("/tmp/out.txt"));
    EXPECT_EQ(graph_csv_target("/tmp/out.csv"), std::filesystem::path("/tmp/out.csv"));
    EXPECT_EQ(graph_csv_target("/tmp/.hidden"), std::filesystem::path("/tmp/.hidden.csv"));
    EXPECT_EQ(graph_csv_target("out"), std::filesystem::path("out.csv"));
}

// Sources keep the plotted order with hidden keys dropped, so Gear and the empty signal end up at
// indexes 0 and 1.
TEST(GraphCsv, HiddenSignalsAreLeftOutAndPointsAreSharedNotCopied) {
    PlottedSignal gear;
    gear.key = SignalKey{2, 0x7FF, "Gear"};
    gear.name = "Gear";
    gear.points = std::make_shared<GraphPoints>(GraphPoints{{1.5, 3.0}, {2.0, 4.0}});
    PlottedSignal hidden;
    hidden.key = SignalKey{1, 0x100, "Hidden"};
    hidden.name = "Hidden";
    hidden.points = std::make_shared<GraphPoints>(GraphPoints{{1.0, 1.0}});
    // Its points pointer is never set. The export must still list the signal, with an empty point
    // list in place of null.
    PlottedSignal empty;
    empty.key = SignalKey{1, 0x101, "Empty, quoted"};
    empty.name = "Empty, quoted";
    const std::vector<PlottedSignal> plotted{gear, hidden, empty};
    const auto sources = graph_csv_sources(plotted, SignalKeySet{hidden.key});
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].signal_name, "Gear");
    EXPECT_EQ(sources[0].bus, 2u);
    EXPECT_EQ(sources[0].message_id, 0x7FFu);
    // Comparing raw pointers proves both sides hold the same object; equal contents would also
    // pass for a copy.
    EXPECT_EQ(sources[0].points.get(), gear.points.get());
    EXPECT_EQ(sources[1].signal_name, "Empty, quoted");
    // Stops the test before the next line dereferences the pointer.
    ASSERT_NE(sources[1].points, nullptr);
    EXPECT_TRUE(sources[1].points->empty());
}

}  // namespace
}  // namespace narvo
