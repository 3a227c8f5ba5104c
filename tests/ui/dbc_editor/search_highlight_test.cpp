// The parts of a DBC editor table cell that a search marks.

#include "ui/dbc_editor/search_highlight.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(DbcSearchHighlight, EveryWordIsMarkedWhereverItOccurs) {
    struct Case {
        const char* text;
        const char* query;
        std::vector<TextSpan> spans;
    };
    const Case cases[] = {
        {"Engine.dbc", "engine", {{0, 6}}},
        {"Bus 3", "CH 3", {{4, 5}}},
        {"a_b_ab", "a b", {{0, 1}, {2, 3}, {4, 6}}},        // touching occurrences join
        {"aaaa", "aa", {{0, 4}}},                           // overlapping ones too
        {"EngineSpeed", "speed engine", {{0, 11}}},
        {"1A0", "1a0", {{0, 3}}},
        {"Gänge", "ä", {{1, 3}}},                         // whole characters
        {"Speed", "  ", {}},
        {"Speed", "", {}},
        {"Speed", "torque", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search_highlight_spans(c.text, c.query), c.spans) << c.text << " / " << c.query;
    }
}

}  // namespace
}  // namespace narvo
