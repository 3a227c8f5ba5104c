/*
 * Checks two toolbar texts from plain values, without drawing: the readout of the T1/T2 cursors
 * and the bookmark button's count.
 */
#include "views/signal_graph/toolbar.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(GraphToolbar, DeltaCursorReadout) {
    struct Case {
        std::optional<double> t1, t2;
        std::vector<std::string> texts;
    };
    // A missing time is replaced by a hint naming what to set. The difference is T2 minus T1: 1.25
    // - 2.5 gives -1.25.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"click graph to set T1/T2, drag cursors to measure \u0394T"}},
        {1.0, std::nullopt, {"T1 1.000000s", "click graph to set T2, drag to move cursor"}},
        {std::nullopt, 2.0, {"T2 2.000000s", "click graph to set T1, drag to move cursor"}},
        {2.5, 1.25, {"T1 2.500000s", "T2 1.250000s", "\u0394T -1.250000s"}},  // signed
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const auto& item : delta_cursor_readout({c.t1, c.t2, std::nullopt})) texts.push_back(item.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(GraphToolbar, BookmarkButtonCountsWithTwoDigits) {
    // One digit is padded with a leading zero.
    EXPECT_EQ(bookmark_button_label(7), "\U0001F4CC(07)");
    EXPECT_EQ(bookmark_button_label(99), "\U0001F4CC(99)");
}

}  // namespace
}  // namespace narvo
