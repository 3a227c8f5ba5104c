// Search highlighting of the Signal Tree's names and identifiers: which
// characters a search marks.

#include "views/signal_tree/highlight.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// The text with every marked run in brackets.
std::string marked(std::string_view text, const std::vector<std::string>& terms) {
    std::string out;
    for (const HighlightSection& section : search_highlight_sections(text, terms)) {
        const std::string_view part = text.substr(section.begin, section.end - section.begin);
        out += section.marked ? "[" + std::string(part) + "]" : std::string(part);
    }
    return out;
}

TEST(SignalTreeHighlight, SearchWordsAreLoweredAndSplitAtWhiteSpace) {
    EXPECT_EQ(highlight_terms("  Engine \t RPM  "), (std::vector<std::string>{"engine", "rpm"}));
    EXPECT_EQ(highlight_terms("0x1A3"), (std::vector<std::string>{"0x1a3"}));
    EXPECT_TRUE(highlight_terms(" \u3000 ").empty());
}

TEST(SignalTreeHighlight, MatchesAreMarkedWithoutRegardToCase) {
    const struct {
        const char* text;
        std::vector<std::string> terms;
        const char* expected;
    } cases[] = {
        {"VehicleSpeed", {}, "VehicleSpeed"},
        {"VehicleSpeed", {"speed"}, "Vehicle[Speed]"},
        {"DataAvailable", {"a"}, "D[a]t[aA]v[a]il[a]ble"},
        {"7E0", {"e"}, "7[E]0"},
        // A word that keeps its 0x never matches an identifier, which shows none.
        {"7E0", {"0x7e0"}, "7E0"},
        // One word's matches do not overlap; different words add up.
        {"aaa", {"aa"}, "[aa]a"},
        {"abcd", {"ab", "bc"}, "[abc]d"},
        {"Speed", {"", "x"}, "Speed"},
        // A character is marked whole, by its first byte.
        {"Größe", {"r"}, "G[r]öße"},
        {"Größe", {"ö"}, "Gr[ö]ße"},
        {"", {"a"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(marked(c.text, c.terms), c.expected) << c.text;
}

}  // namespace
}  // namespace narvo
