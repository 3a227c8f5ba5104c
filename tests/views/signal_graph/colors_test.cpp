/*
 * Checks how graph signals get their colours. A map from signal key to colour goes in, is filled
 * in place and keeps usable stored entries. Signals are served in list order, then the other
 * sources continue the same position count. A separate function generates colours from a number.
 */
#include "views/signal_graph/colors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace narvo {
namespace {

// Fixes the bus at 1, so keys differ only by id and name.
SignalKey key(std::uint32_t id, std::string name) { return SignalKey{1, id, std::move(name)}; }

TEST(SignalColors, NewSignalsTakePaletteEntriesByPosition) {
    SignalColorMap colors;
    const std::vector<SignalKey> keys{key(1, "A"), key(1, "B"), key(2, "C")};
    assign_graph_signal_colors(keys, {}, colors);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(colors.at(keys[i]), kGraphSignalPalette[i]);
}

TEST(SignalColors, StoredColoursKeptUnlessAnEarlierSignalHasThem) {
    SignalColorMap colors;
    const std::vector<SignalKey> keys{key(1, "A"), key(1, "B"), key(2, "C"), key(3, "D")};
    colors[keys[1]] = kGraphSignalPalette[7];
    // A comes first and takes entry 0, so D loses its stored copy and gets entry 3, the one for
    // its own position. B's entry 7 clashes with nobody and stays.
    colors[keys[3]] = kGraphSignalPalette[0];  // the same as what A will get
    assign_graph_signal_colors(keys, {}, colors);
    EXPECT_EQ(colors.at(keys[0]), kGraphSignalPalette[0]);
    EXPECT_EQ(colors.at(keys[1]), kGraphSignalPalette[7]);
    EXPECT_EQ(colors.at(keys[2]), kGraphSignalPalette[2]);
    EXPECT_EQ(colors.at(keys[3]), kGraphSignalPalette[3]);  // new and unused
}

TEST(SignalColors, BeyondThePaletteColoursAreGeneratedAndStillDistinct) {
    SignalColorMap colors;
    std::vector<SignalKey> keys;
    for (std::uint32_t i = 0; i < 60; ++i) keys.push_back(key(i, "S"));
    assign_graph_signal_colors(keys, {}, colors);
    std::set<std::tuple<int, int, int>> seen;
    for (const auto& k : keys) {
        const Rgba c = colors.at(k);
        EXPECT_EQ(c.a, 255);
        seen.emplace(c.r, c.g, c.b);
    }
    // The set drops repeats, so equal sizes mean that no two of the 60 signals share a colour.
    EXPECT_EQ(seen.size(), keys.size());
}

TEST(SignalColors, GeneratedHues) {
    struct Case {
        // A step number, not an angle: the hue is h x 137 degrees, modulo 360.
        std::uint32_t h;
        Rgba expected;
    };
    // Hue 0: sector 0, f 0 -> (V, p, p); 137 deg: sector 2 -> (p, V, t); 411 mod 360 = 51 deg: sector 0.
    const Case cases[] = {
        {0, {219, 70, 70, 255}},
        {1, {70, 219, 112, 255}},
        {3, {219, 197, 70, 255}},
    };
    for (const Case& c : cases) {
        const Rgba got = generated_signal_color(c.h);
        // Compares red, green and blue only; alpha is not part of the tie.
        EXPECT_EQ(std::tie(got.r, got.g, got.b), std::tie(c.expected.r, c.expected.g, c.expected.b)) << c.h;
    }
}

TEST(SignalColors, OtherSourcesFollowTheSignalsWithoutReplacingStoredOnes) {
    SignalColorMap colors;
    const std::vector<SignalKey> signals{key(1, "A")};
    const SignalKey sys{bus_from_stored(-2147483647), 0, "SYS::x"};
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has no
    // direct literal.
    const SignalKey xcp{bus_from_stored(-2147483647 - 1), 0, "XCP::s::v"};
    colors[xcp] = Rgba{1, 2, 3, 255};
    assign_graph_signal_colors(signals, std::vector<SignalKey>{sys, xcp}, colors);
    // One signal comes before it, so this source is at position 1. The stored colour of the other
    // source is left alone.
    EXPECT_EQ(colors.at(sys), kGraphSignalPalette[1]);
    EXPECT_EQ(colors.at(xcp), (Rgba{1, 2, 3, 255}));
}

}  // namespace
}  // namespace narvo
