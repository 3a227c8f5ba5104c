// The graph signal list's columns: stored names and widths, minimums, and the
// texts of the ID and number cells.

#include "views/signal_graph/list_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.hpp"
#include "views/signal_graph/pushed_sources.hpp"

namespace narvo {
namespace {

// Casting each index relies on the columns being numbered from 0 without gaps; a column left out
// of the count would not be tested.
TEST(GraphListColumns, NamesReadBackAndAreCaseSensitive) {
    for (std::size_t c = 0; c < kGraphSignalColumnCount; ++c) {
        const auto column = static_cast<GraphSignalColumn>(c);
        EXPECT_EQ(graph_signal_column_from_name(graph_signal_column_name(column)), column);
    }
    EXPECT_FALSE(graph_signal_column_from_name("visible").has_value());
}

TEST(GraphListColumns, StartWidthsComeFromTheStoredOnesElse72AndNeverBelowTheMinimum) {
    // One width is usable, one is below its column's minimum and one is NaN; Max has no entry at
    // all.
    GraphColumnWidths widths{{GraphSignalColumn::Name, 300.0F}, {GraphSignalColumn::Visible, 5.0F},
                             {GraphSignalColumn::CH, std::numeric_limits<float>::quiet_NaN()}};
    EXPECT_EQ(graph_column_start_width(widths, GraphSignalColumn::Name), 300.0F);
    // The stored 5 is raised to the minimum of 24 rather than replaced by the default.
    EXPECT_EQ(graph_column_start_width(widths, GraphSignalColumn::Visible), 24.0F);
    // NaN counts as not stored. It needs its own handling because comparisons with NaN are false,
    // so a plain minimum check could let it through.
    EXPECT_EQ(graph_column_start_width(widths, GraphSignalColumn::CH), 72.0F);
    EXPECT_EQ(graph_column_start_width(widths, GraphSignalColumn::Max), 72.0F);
    EXPECT_EQ(graph_signal_column_min_width(GraphSignalColumn::Name), 120.0F);
    EXPECT_EQ(graph_signal_column_min_width(GraphSignalColumn::Remove), 24.0F);
    EXPECT_EQ(graph_signal_column_min_width(GraphSignalColumn::Value), 42.0F);
}

TEST(GraphListColumns, WidthsSurviveTheirStoredForm) {
    GraphColumnWidths widths = default_graph_column_widths();
    // A quarter is exact in binary, so both the map comparison and the search for the digits below
    // are reliable.
    widths[GraphSignalColumn::Name] = 187.25F;
    const json::Value stored = graph_column_widths_value(widths);
    EXPECT_EQ(graph_column_widths_from_value(stored), widths);
    const std::string text = json::write_compact(stored);
    EXPECT_NE(text.find("\"Name\""), std::string::npos) << text;
    EXPECT_NE(text.find("187.25"), std::string::npos) << text;
    // Unknown names and non-numbers are skipped; an empty map is an empty object.
    auto parsed = json::parse(R"({"Name": 150, "visible": 30, "CH": "wide", "Max": 60.5})");
    // Stops the test before the parsed value is dereferenced.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(graph_column_widths_from_value(*parsed),
              (GraphColumnWidths{{GraphSignalColumn::Name, 150.0F}, {GraphSignalColumn::Max, 60.5F}}));
    EXPECT_EQ(json::write_compact(graph_column_widths_value({})), "{}");
}

// Small spans need more decimals to tell values apart: 0.01 gets 3, 0.005 gets 4, 0.0005 gets 5
// and 0.00005 gets 6. A missing, flat or non-finite range falls back to 3.
TEST(GraphListColumns, NumberCellsTakeTheirDecimalsFromTheRangeSpan) {
    struct Case {
        std::optional<std::pair<double, double>> range;
        int decimals;
    };
    const Case cases[] = {
        {std::nullopt, 3},
        {std::pair{10.0, 20.0}, 3},
        {std::pair{5.0, 5.0}, 3},
        {std::pair{0.0, 0.01}, 3},
        {std::pair{0.0, 0.005}, 4},
        {std::pair{1.2340, 1.2345}, 5},
        {std::pair{0.0, 0.00005}, 6},
        {std::pair{0.0, std::numeric_limits<double>::infinity()}, 3},
        {std::pair{std::nan(""), 1.0}, 3},
    };
    // The failure message shows the upper end of the range, or -1 when there is none.
    for (const Case& c : cases) EXPECT_EQ(graph_list_decimals(c.range), c.decimals) << (c.range ? c.range->second : -1);
    // IDs are shown in upper-case hex with no prefix or padding: 291 is 0x123, and zero is a
    // single digit.
    EXPECT_EQ(graph_list_id_text(SignalKey{1, 291, "A"}), "123");
    EXPECT_EQ(graph_list_id_text(SignalKey{2, 0x1A3, "B"}), "1A3");
    EXPECT_EQ(graph_list_id_text(SignalKey{1, 0, "C"}), "0");
    // Pushed sources name their kind, whatever their key's hash.
    EXPECT_EQ(graph_list_id_text(graph_signal_key_of_source(XcpVariableId{"ecu", "rpm"})), "XCP");
    // Both keys are built from their source, as the pushed sources are, so the text cannot depend
    // on a hand-picked id.
    EXPECT_EQ(graph_list_id_text(graph_signal_key_of_source(SystemVariableId{"speed"})), "SYS");
}

}  // namespace
}  // namespace narvo
