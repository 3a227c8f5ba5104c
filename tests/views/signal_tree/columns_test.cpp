// The Signal Tree's column layout: completing the order, keeping a column
// visible, the Columns menu's moves, the table id, start widths and the
// stored JSON forms.

#include <gtest/gtest.h>

#include <limits>

#include "json/record.hpp"
#include "views/columns.hpp"
#include "views/log_monitor/view_json.hpp"
#include "views/signal_tree/columns.hpp"
#include "views/signal_tree/columns_json.hpp"

namespace narvo {
namespace {

using C = SignalColumn;

TEST(SignalTreeColumns, TheOrderIsCompletedAndOneColumnStaysVisible) {
    SignalColumnLayout layout;
    layout.order = {C::ID, C::Name};
    // Missing columns are appended in the default order Name, CH, ID, Min, Max. The call returns
    // the visible columns and also completes the layout's own order, which the later steps of this
    // test build on.
    EXPECT_EQ(normalize_signal_columns(layout), (std::vector{C::ID, C::Name, C::CH, C::Min, C::Max}));
    EXPECT_EQ(layout.order, (std::vector{C::ID, C::Name, C::CH, C::Min, C::Max}));

    // Hiding every column would leave an empty table, so the hidden set is cleared and five
    // columns come back.
    layout.hidden = {C::Name, C::CH, C::ID, C::Min, C::Max};
    EXPECT_EQ(normalize_signal_columns(layout).size(), 5u);
    EXPECT_TRUE(layout.hidden.empty());

    layout.hidden = {C::CH, C::Min};
    EXPECT_EQ(normalize_signal_columns(layout), (std::vector{C::ID, C::Name, C::Max}));
    EXPECT_EQ(layout.hidden, (std::set{C::CH, C::Min}));

    // Completing adds what is missing but removes no duplicates: both Max entries stay and the
    // list ends up with six.
    std::vector<SignalColumn> duplicates{C::Max, C::Max};
    ensure_signal_columns(duplicates);
    EXPECT_EQ(duplicates, (std::vector{C::Max, C::Max, C::Name, C::CH, C::ID, C::Min}));
}

TEST(SignalTreeColumns, MenuMovesSwapNeighboursAndIgnoreTheEnds) {
    const std::vector start{C::Name, C::CH, C::ID, C::Min, C::Max};
    const struct {
        // The first index moves a column up, the second moves one down. {1, 3} does both: CH swaps
        // with Name, then Min with Max. Moving index 0 up, index 4 down or an index past the end
        // changes nothing.
        ColumnMoveRequest move;
        std::vector<SignalColumn> expected;
    } cases[] = {
        {{std::nullopt, std::nullopt}, start},
        {{0, std::nullopt}, start},
        {{std::nullopt, 4}, start},
        {{std::nullopt, 9}, start},
        {{2, std::nullopt}, {C::Name, C::ID, C::CH, C::Min, C::Max}},
        {{std::nullopt, 0}, {C::CH, C::Name, C::ID, C::Min, C::Max}},
        {{1, 3}, {C::CH, C::Name, C::ID, C::Max, C::Min}},
    };
    for (const auto& c : cases) {
        std::vector order = start;
        apply_column_move(order, c.move);
        EXPECT_EQ(order, c.expected);
    }
    // A hidden column moves while hidden and keeps its place when shown again.
    SignalColumnLayout layout;
    layout.hidden = {C::Min};
    // Index 3 counts in the full order, where the hidden Min still has its place; it swaps with ID
    // although the visible list looks the same.
    apply_column_move(layout.order, ColumnMoveRequest{3, std::nullopt});
    EXPECT_EQ(normalize_signal_columns(layout), (std::vector{C::Name, C::CH, C::ID, C::Max}));
    layout.hidden.clear();
    EXPECT_EQ(normalize_signal_columns(layout), (std::vector{C::Name, C::CH, C::Min, C::ID, C::Max}));
}

TEST(SignalTreeColumns, TableIdFollowsLoadsAndTheFullOrder) {
    // Both the number and the order are part of the id, so a change to either gives a different
    // table. The order is written as passed, without completing it.
    EXPECT_EQ(signal_table_id(0, default_signal_columns()), "signal_table_0_[Name, CH, ID, Min, Max]");
    EXPECT_EQ(signal_table_id(3, {C::ID, C::Name}), "signal_table_3_[ID, Name]");
    EXPECT_EQ(signal_column_label(C::Name), "Msg Name");
    EXPECT_EQ(signal_column_label(C::CH), "Bus");
    EXPECT_EQ(signal_column_label(C::ID), "Id(h)");
}

TEST(SignalTreeColumns, StartWidthsAreTheRecordedOnesWithinTheirMinimum) {
    const float inf = std::numeric_limits<float>::infinity();
    // Name's 20 comes back as 100 and Min's 10 as 72, while CH's 64.5 is kept. An infinite width
    // and a missing one, as for Max, both give 100.
    const SignalColumnWidths widths{{C::Name, 20.0f}, {C::CH, 64.5f}, {C::ID, inf}, {C::Min, 10.0f}};
    EXPECT_EQ(signal_column_start_width(widths, C::Name), 100.0f);
    EXPECT_EQ(signal_column_start_width(widths, C::CH), 64.5f);
    EXPECT_EQ(signal_column_start_width(widths, C::ID), 100.0f);
    EXPECT_EQ(signal_column_start_width(widths, C::Min), 72.0f);
    EXPECT_EQ(signal_column_start_width(widths, C::Max), 100.0f);
}

TEST(SignalTreeColumns, StoredFormsReadBackAndNonFiniteWidthsAreNull) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SignalColumnWidths widths{{C::Name, 180.0f}, {C::ID, 33.3f}, {C::Max, nan}};
    // JSON has no form for NaN, so it is written as null, and reading drops that entry instead of
    // failing. 33.3 keeps its short float form, not the longer digits of the double it widens to.
    const std::string text = json::write_compact(json::to_value(widths));
    EXPECT_EQ(text, R"({"Name":180.0,"ID":33.3,"Max":null})");
    const auto read = json::read_text<SignalColumnWidths>(text);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, (SignalColumnWidths{{C::Name, 180.0f}, {C::ID, 33.3f}}));

    const auto order = json::read_text<std::vector<SignalColumn>>(R"(["ID", "Name"])");
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(*order, (std::vector{C::ID, C::Name}));
    // One unknown name fails the whole list, and the error quotes it.
    const auto unknown = json::read_text<std::vector<SignalColumn>>(R"(["Value"])");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().display().find("unknown variant `Value`"), std::string::npos) << unknown.error().display();
    // A repeated name is accepted and collapses in the set.
    const auto hidden = json::read_text<std::set<SignalColumn>>(R"(["Min", "Max", "Min"])");
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(*hidden, (std::set{C::Min, C::Max}));
}

}  // namespace
}  // namespace narvo
