#include "views/transmit/layout.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(TxLayout, ListPaneHeight) {
    ViewUiMetrics metrics;
    metrics.table_header_height = 24;
    metrics.table_row_height = 28;
    EXPECT_FLOAT_EQ(tx_list_pane_height(0, 700, metrics), 46);
    EXPECT_FLOAT_EQ(tx_list_pane_height(1, 700, metrics), 80);
    EXPECT_FLOAT_EQ(tx_list_pane_height(10, 700, metrics), 260);
    EXPECT_FLOAT_EQ(tx_list_pane_height(10, 200, metrics), 130);
}

TEST(TxLayout, ColumnsFillThePaneAndResizeAgainstTheirNeighbour) {
    auto widths = kDefaultTxColumnWidths;
    fit_tx_column_widths(widths, 500);
    EXPECT_FLOAT_EQ(widths[3], 140);
    widths = kDefaultTxColumnWidths;
    fit_tx_column_widths(widths, 400);
    EXPECT_FLOAT_EQ(widths[3], 50);

    widths = kDefaultTxColumnWidths;
    drag_tx_column_boundary(widths, 1, -30);
    EXPECT_FLOAT_EQ(widths[1], 20);
    EXPECT_FLOAT_EQ(widths[2], 147);
    drag_tx_column_boundary(widths, 6, 10);
    EXPECT_FLOAT_EQ(widths[6], 42);
    EXPECT_FLOAT_EQ(widths[3], 90);
    drag_tx_column_boundary(widths, 6, 100);
    EXPECT_FLOAT_EQ(widths[3], 50) << "Name never narrower than 50";
}

TEST(TxLayout, NewMessagePutsBackABlankNameAndAZeroDlc) {
    TxEditorState state;
    state.new_message_name = "  ";
    state.new_message_dlc = 0;
    toggle_tx_new_message(state);
    EXPECT_TRUE(state.new_message_open);
    EXPECT_EQ(state.new_message_name, "Raw Message");
    EXPECT_EQ(state.new_message_dlc, 8u);
    state.new_message_name = "Engine";
    toggle_tx_new_message(state);
    EXPECT_FALSE(state.new_message_open);
    EXPECT_EQ(state.new_message_name, "Engine");
}

}  // namespace
}  // namespace narvo
