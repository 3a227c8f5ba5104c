// The graph signal list's rules without drawing: the order of the rows under
// each sort, the header cycle, keyboard steps, row clicks, removals and drops.

#include "views/signal_graph/list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace narvo {
namespace {

PlottedSignal row(BusNumber bus, std::uint32_t id, std::string label, std::string channel = {}) {
    PlottedSignal s;
    s.key = SignalKey{bus, id, label};
    s.label = std::move(label);
    s.channel_label = channel.empty() ? "Bus " + std::to_string(bus) : std::move(channel);
    return s;
}

// The labels of `signals` in display order under `sort`.
std::vector<std::string> shown(const std::vector<PlottedSignal>& signals, GraphSignalSort sort) {
    std::vector<std::string> labels;
    for (std::size_t i : graph_display_order(signals, sort)) labels.push_back(signals[i].label + "@" + std::to_string(i));
    return labels;
}

constexpr auto kAsc = GraphSortDirection::Ascending;
constexpr auto kDesc = GraphSortDirection::Descending;

TEST(GraphSignalListOrder, SortsStablyByEachColumnInBothDirections) {
    // Two rows named "B" (positions 1 and 3) must keep their selection order in both directions.
    const std::vector<PlottedSignal> by_name = {row(1, 5, "C"), row(1, 6, "B"), row(1, 7, "A"), row(2, 8, "B"), row(1, 9, "BA")};
    struct Case {
        GraphSignalSort sort;
        std::vector<std::string> expected;
    };
    const Case name_cases[] = {
        {{GraphSortColumn::Name, kAsc}, {"A@2", "B@1", "B@3", "BA@4", "C@0"}},
        {{GraphSortColumn::Name, kDesc}, {"C@0", "BA@4", "B@1", "B@3", "A@2"}},
        {{GraphSortColumn::Name, GraphSortDirection::Unsorted}, {"C@0", "B@1", "A@2", "B@3", "BA@4"}},
        {{GraphSortColumn::Bus, GraphSortDirection::Unsorted}, {"C@0", "B@1", "A@2", "B@3", "BA@4"}},
    };
    for (const Case& c : name_cases) EXPECT_EQ(shown(by_name, c.sort), c.expected);

    // Bus numbers compare as signed numbers (2 before 10, -1 first), equal buses by their labels.
    const std::vector<PlottedSignal> by_bus = {row(10, 1, "a"), row(2, 2, "b", "Zeta"), row(2, 3, "c", "Alpha"),
                                               row(static_cast<BusNumber>(-1), 4, "d"), row(2, 5, "e", "Alpha")};
    EXPECT_EQ(shown(by_bus, {GraphSortColumn::Bus, kAsc}), (std::vector<std::string>{"d@3", "c@2", "e@4", "b@1", "a@0"}));
    EXPECT_EQ(shown(by_bus, {GraphSortColumn::Bus, kDesc}), (std::vector<std::string>{"a@0", "b@1", "c@2", "e@4", "d@3"}));

    // Ids compare unsigned: 0x80000000 after 0x7FF.
    const std::vector<PlottedSignal> by_id = {row(1, 0x80000000U, "x"), row(1, 0x7FF, "y"), row(2, 0x7FF, "z")};
    EXPECT_EQ(shown(by_id, {GraphSortColumn::Id, kAsc}), (std::vector<std::string>{"y@1", "z@2", "x@0"}));
    EXPECT_EQ(shown(by_id, {GraphSortColumn::Id, kDesc}), (std::vector<std::string>{"x@0", "y@1", "z@2"}));
}

TEST(GraphSignalListOrder, NamesCompareByTheirUtf8Bytes) {
    // "Z" (0x5A) < "a" (0x61) < "é" (0xC3 0xA9): byte order, not a locale's.
    const std::vector<PlottedSignal> signals = {row(1, 1, "\xC3\xA9t\xC3\xA9"), row(1, 2, "alpha"), row(1, 3, "Zulu")};
    EXPECT_EQ(shown(signals, {GraphSortColumn::Name, kAsc}),
              (std::vector<std::string>{"Zulu@2", "alpha@1", "\xC3\xA9t\xC3\xA9@0"}));
    EXPECT_EQ(graph_display_order(std::vector<PlottedSignal>{}, {GraphSortColumn::Name, kAsc}).size(), 0U);
}

TEST(GraphSignalListOrder, HeaderClicksCycleAscendingDescendingUnsorted) {
    GraphSignalSort sort;
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Name, sort), "Sig");
    sort = next_graph_sort(sort, GraphSortColumn::Name);
    EXPECT_EQ(sort, (GraphSignalSort{GraphSortColumn::Name, kAsc}));
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Name, sort), "Sig ^");
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Bus, sort), "Bus");
    sort = next_graph_sort(sort, GraphSortColumn::Name);
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Name, sort), "Sig v");
    // Another header while Name is descending: that header ascending.
    EXPECT_EQ(next_graph_sort(sort, GraphSortColumn::Bus), (GraphSignalSort{GraphSortColumn::Bus, kAsc}));
    sort = next_graph_sort(sort, GraphSortColumn::Name);
    EXPECT_EQ(sort.direction, GraphSortDirection::Unsorted);
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Name, sort), "Sig");
    // From unsorted, whatever the column byte holds, a click sorts ascending.
    EXPECT_EQ(next_graph_sort(sort, GraphSortColumn::Id), (GraphSignalSort{GraphSortColumn::Id, kAsc}));
    EXPECT_EQ(graph_sort_header_text(GraphSortColumn::Id, {GraphSortColumn::Id, kDesc}), "Id(h) v");
    // Ascending on another column gives ascending on the clicked one.
    EXPECT_EQ(next_graph_sort({GraphSortColumn::Id, kAsc}, GraphSortColumn::Bus), (GraphSignalSort{GraphSortColumn::Bus, kAsc}));
}

TEST(GraphSignalListOrder, ArrowStepsFollowTheShownOrderAndStopAtTheEnds) {
    const std::vector<PlottedSignal> signals = {row(1, 1, "C"), row(1, 2, "A"), row(1, 3, "B")};
    const std::vector<std::size_t> order = graph_display_order(signals, {GraphSortColumn::Name, kAsc});  // A B C
    EXPECT_EQ(graph_selection_after_step(signals, order, signals[1].key, GraphListStep::Down), signals[2].key);
    EXPECT_EQ(graph_selection_after_step(signals, order, signals[2].key, GraphListStep::Up), signals[1].key);
    EXPECT_FALSE(graph_selection_after_step(signals, order, signals[1].key, GraphListStep::Up));   // first row
    EXPECT_FALSE(graph_selection_after_step(signals, order, signals[0].key, GraphListStep::Down));  // last row
    EXPECT_FALSE(graph_selection_after_step(signals, order, SignalKey{1, 9, "Gone"}, GraphListStep::Down));
    // Key equality takes the bus too.
    EXPECT_FALSE(graph_selection_after_step(signals, order, SignalKey{2, 1, "C"}, GraphListStep::Up));
}

TEST(GraphSignalListOrder, ARowClickSelectsOrClearsExceptInTheOverlay) {
    const SignalKey a{1, 1, "A"};
    const SignalKey b{1, 2, "B"};
    EXPECT_EQ(graph_selection_after_click(std::nullopt, a, false), a);
    EXPECT_EQ(graph_selection_after_click(a, b, false), b);
    EXPECT_FALSE(graph_selection_after_click(a, a, false));
    EXPECT_EQ(graph_selection_after_click(a, a, true), a);
}

TEST(GraphSignalListOrder, RemovalsKeepColoursAndRemoveAllStartsUnsorted) {
    const SignalKey a{1, 1, "A"};
    const SignalKey b{1, 2, "B"};
    const SignalKey c{2, 2, "B"};
    std::vector<SignalKey> selected = {a, b, c, b};
    SignalKeySet hidden = {b, c};
    remove_graph_signal(selected, hidden, b);
    EXPECT_EQ(selected, (std::vector<SignalKey>{a, c}));
    EXPECT_EQ(hidden, (SignalKeySet{c}));
    // A key no longer plotted changes only what it reaches.
    remove_graph_signal(selected, hidden, SignalKey{9, 9, "X"});
    EXPECT_EQ(selected.size(), 2U);

    GraphSignalSort sort{GraphSortColumn::Bus, kDesc};
    remove_all_graph_signals(selected, hidden, sort);
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(hidden.empty());
    EXPECT_EQ(sort, (GraphSignalSort{GraphSortColumn::Bus, GraphSortDirection::Unsorted}));
}

TEST(GraphSignalListOrder, VisibilityOfAllSignals) {
    const std::vector<PlottedSignal> signals = {row(1, 1, "A"), row(1, 2, "B")};
    SignalKeySet hidden = {signals[0].key, SignalKey{5, 5, "NotPlotted"}};
    EXPECT_TRUE(any_graph_signal_visible(signals, hidden));
    set_graph_signals_hidden(signals, hidden, true);
    EXPECT_FALSE(any_graph_signal_visible(signals, hidden));
    set_graph_signals_hidden(signals, hidden, false);
    EXPECT_EQ(hidden, (SignalKeySet{SignalKey{5, 5, "NotPlotted"}}));
    toggle_hidden_signal(hidden, signals[1].key);
    EXPECT_TRUE(hidden.contains(signals[1].key));
    toggle_hidden_signal(hidden, signals[1].key);
    EXPECT_FALSE(hidden.contains(signals[1].key));
}

TEST(GraphSignalListOrder, DropsMoveBySelectionSlotAndSwitchTheSortOff) {
    const SignalKey a{1, 1, "A"}, b{1, 2, "B"}, c{1, 3, "C"}, d{1, 4, "D"}, e{1, 5, "E"};
    struct Case {
        std::optional<std::size_t> slot;
        std::vector<SignalKey> expected;
        bool moves;
    };
    const Case cases[] = {
        {4, {a, c, d, b, e}, true},   // bottom edge of the fourth row
        {0, {b, a, c, d, e}, true},   // top edge of the first row
        {99, {a, c, d, e, b}, true},  // past the end: last
        {1, {a, b, c, d, e}, false},  // its own place (top edge of its own row)
        {2, {a, b, c, d, e}, false},  // its own place (top edge of the row below)
        {std::nullopt, {a, b, c, d, e}, false},
    };
    for (const Case& cs : cases) {
        std::vector<SignalKey> selected = {a, b, c, d, e};
        GraphSignalSort sort{GraphSortColumn::Name, kDesc};
        EXPECT_EQ(drop_dragged_signal(selected, b, cs.slot, sort), cs.moves);
        EXPECT_EQ(selected, cs.expected);
        EXPECT_EQ(sort.direction, cs.moves ? GraphSortDirection::Unsorted : kDesc);
    }
    std::vector<SignalKey> selected = {a, b};
    GraphSignalSort sort{GraphSortColumn::Name, kAsc};
    EXPECT_FALSE(drop_dragged_signal(selected, SignalKey{1, 9, "Xcp"}, 0, sort));
    EXPECT_EQ(graph_drop_slot(selected, b, true), 2U);
    EXPECT_EQ(graph_drop_slot(selected, b, false), 1U);
    EXPECT_FALSE(graph_drop_slot(selected, SignalKey{1, 9, "Xcp"}, true));
}

TEST(GraphSignalListOrder, TheColourPopupOpensBesideTheSwatchOnScreen) {
    const plot::Rect swatch{100.0F, 300.0F, 115.0F, 315.0F};
    struct Case {
        plot::Rect swatch;
        float width, height;
        std::pair<float, float> expected;
    };
    const Case cases[] = {
        {swatch, 190.0F, 230.0F, {123.0F, 300.0F}},                                 // right of it
        {{1000.0F, 300.0F, 1015.0F, 315.0F}, 190.0F, 230.0F, {802.0F, 300.0F}},     // near the right edge: left of it
        {{100.0F, 300.0F, 115.0F, 315.0F}, 1150.0F, 230.0F, {123.0F, 300.0F}},      // fits neither side: right anyway
        {{100.0F, 700.0F, 115.0F, 715.0F}, 190.0F, 230.0F, {123.0F, 570.0F}},       // pushed up to fit
        {{100.0F, 700.0F, 115.0F, 715.0F}, 190.0F, 900.0F, {123.0F, 0.0F}},         // taller than the screen: at its top
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph_color_popup_position(c.swatch, c.width, c.height, 1200.0F, 800.0F), c.expected) << c.swatch.x0 << " " << c.height;
    }
}

}  // namespace
}  // namespace narvo
