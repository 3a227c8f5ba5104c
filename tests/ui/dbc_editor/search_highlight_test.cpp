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
        {"Ölkühler.dbc", "ölkühler", {{0, 10}}},          // letters beyond ASCII change case
        {"Éclairage", "ÉCL", {{0, 4}}},
        {"\u212Aabel", "kabel", {{0, 7}}},                // the Kelvin sign lowers to one byte
        {"\u212Aabel_k", "k", {{0, 3}, {8, 9}}},
        {"\u1E9Ex", "x", {{3, 4}}},                       // ẞ: three bytes shown, two lowered
        {"\u0130x", "i", {{0, 2}}},                       // İ: a part of its lower case marks it whole
        {"\u0130x", "x", {{2, 3}}},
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
