/*
 * Pins the rules by which a filter draft is edited, applied and saved. Bus checkboxes change a
 * draft, applying normalises it against the buses that really occur and reports whether the
 * applied filter changed, and saving stores the draft under a trimmed name. The draft also decides
 * which frame list supplies the bus choices. Throughout, an empty channel set stands for every
 * bus, so the tests check both when it is stored and how it is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "views/log_monitor/filter_editor.hpp"
#include "views/log_monitor/filter_presets.hpp"

namespace narvo {
namespace {

// One frame without payload per bus number, in the order given; repeated numbers are kept so that
// callers can test the collecting of buses.
std::vector<CanFrame> frames_on(std::initializer_list<std::uint32_t> buses) {
    std::vector<CanFrame> frames;
    for (const std::uint32_t bus : buses) frames.push_back(new_can_frame(0x100, std::vector<std::uint8_t>{}, bus));
    return frames;
}

TEST(LogFilterEditor, BusCheckboxesKeepAtLeastOneBusAndStoreAllAsEmpty) {
    // Out of order and with repeats on purpose: the collected buses must come out as 1, 3.
    const auto frames = frames_on({3, 1, 3, 1, 1});
    const std::vector<std::uint32_t> available = collect_frame_buses(IndexedFrameSource(frames));
    ASSERT_EQ(available, (std::vector<std::uint32_t>{1, 3}));

    LogFilter draft;
    EXPECT_TRUE(channel_checked(draft, 1));
    EXPECT_TRUE(channel_checked(draft, 3));
    // The empty set has to be spelled out as {1, 3} before 3 can be taken away, which leaves {1}.
    toggle_channel(draft, available, 3, false);
    EXPECT_EQ(draft.selected_channels, (std::set<BusNumber>{1}));
    EXPECT_FALSE(channel_checked(draft, 3));
    toggle_channel(draft, available, 1, false);  // the last selected bus stays
    EXPECT_EQ(draft.selected_channels, (std::set<BusNumber>{1}));
    toggle_channel(draft, available, 3, true);  // every bus again: stored as the empty set
    EXPECT_TRUE(draft.selected_channels.empty());

    // A stored selection naming absent buses shows them unchecked; the next
    // toggle or Apply drops them, and nothing left means every bus.
    LogFilter stored;
    stored.selected_channels = {7, 9};
    EXPECT_FALSE(channel_checked(stored, 1));
    LogFilter applied;
    EXPECT_FALSE(apply_draft_filter(stored, applied, available)) << "normalised to every bus, equal to the applied default";
    EXPECT_TRUE(stored.selected_channels.empty());
    stored.selected_channels = {3, 9};
    // Bus 1 was not ticked, so this changes only what the clean-up does: {3, 9} loses the absent 9
    // and keeps 3.
    toggle_channel(stored, available, 1, false);
    EXPECT_EQ(stored.selected_channels, (std::set<BusNumber>{3}));

    // Without frames there are no choices and Apply empties the selection.
    LogFilter lone;
    lone.selected_channels = {2};
    lone.id_query = "100";
    LogFilter before;
    // True comes from the identifier query alone, as the channel set {2} ends up empty like the
    // default one.
    EXPECT_TRUE(apply_draft_filter(lone, before, {}));
    EXPECT_TRUE(before.selected_channels.empty());
    EXPECT_EQ(before.id_query, "100");
}

TEST(LogFilterEditor, BusSourceAndChoicesFollowTheList) {
    auto frames = frames_on({2});
    const auto errors = frames_on({5});
    LogFilter draft;
    const IndexedFrameSource list(frames);
    const IndexedFrameSource error_list(errors);
    // Addresses are compared because the function must hand back the very list it was given, not a
    // copy.
    EXPECT_EQ(&filter_bus_source(draft, list, &error_list), &list);
    draft.include_normal = false;
    EXPECT_EQ(&filter_bus_source(draft, list, &error_list), &error_list) << "error frames only: the error-frame list";
    EXPECT_EQ(&filter_bus_source(draft, list, nullptr), &list);

    // One object serves the three calls, so whatever it remembers from an earlier list must not
    // hide a later change.
    BusChoices choices;
    EXPECT_EQ(choices.of(list), (std::vector<std::uint32_t>{2}));
    frames.push_back(new_can_frame(0x1, std::vector<std::uint8_t>{}, 4));
    const IndexedFrameSource grown(frames);
    EXPECT_EQ(choices.of(grown), (std::vector<std::uint32_t>{2, 4})) << "appended frames are seen";
    // Generation 1 marks another list: buses 2 and 4 must go, not stay beside 5.
    const IndexedFrameSource replaced(errors, 0, 1);
    EXPECT_EQ(choices.of(replaced), (std::vector<std::uint32_t>{5}));
}

TEST(LogFilterEditor, BusLabels) {
    const std::map<std::uint32_t, std::string> aliases{{2, "Body"}, {3, ""}};
    EXPECT_EQ(filter_bus_label(1, aliases), "Bus 1");
    EXPECT_EQ(filter_bus_label(2, aliases), "Bus 2 (Body)");
    EXPECT_EQ(filter_bus_label(3, aliases), "Bus 3 ()") << "an alias is shown as it is, even empty";
}

TEST(LogFilterPresets, SaveNeedsANameAndACriterionAndOverwritesByExactName) {
    std::vector<LogFilterPreset> presets;
    LogFilter draft;
    EXPECT_FALSE(save_draft_as_preset(presets, "Engine", draft)) << "no active criterion";
    draft.id_query = "7E0";
    EXPECT_FALSE(save_draft_as_preset(presets, "   ", draft)) << "a blank name";
    EXPECT_TRUE(save_draft_as_preset(presets, "  Engine ", draft));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "Engine");

    draft.id_query = "7E8";
    EXPECT_TRUE(save_draft_as_preset(presets, "Engine", draft));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].filter.id_query, "7E8");
    EXPECT_TRUE(save_draft_as_preset(presets, "engine", draft)) << "case counts";
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[1].name, "engine");
}

}  // namespace
}  // namespace narvo
