/*
 * Checks how messages are found for the pass list, how entries are stored and labelled, and how
 * the panel holding them is sized. The picker joins two sources: messages from the databases,
 * keyed by bus, and a query read as a hexadecimal identifier, which yields an entry even where no
 * database knows it. An entry is identified by bus and identifier, never by its name. The panel
 * tests feed in NaN as well, since a width that is not a number must not survive.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <memory>

#include "dbc/database.hpp"
#include "views/log_monitor/message_filters.hpp"

namespace narvo {
namespace {

// Builds a database from pairs of identifier and name. The pairs are taken by value so that the
// names can be moved into the messages.
std::shared_ptr<const DbcDatabase> database_of(std::vector<std::pair<std::uint32_t, std::string>> messages) {
    DBC dbc;
    for (auto& [id, name] : messages) {
        Message message;
        message.message_id.value = id;
        message.message_name = std::move(name);
        dbc.messages.push_back(std::move(message));
    }
    return std::make_shared<const DbcDatabase>(std::move(dbc), std::filesystem::path("test.dbc"), "");
}

TEST(LogMessagePicker, CandidatesFromDbcsAndTypedIdentifiers) {
    DbcDatabaseMap databases;
    databases[2] = database_of({{0x7E0, "EngineReq"}, {0x100, "Gear"}});
    databases[1] = database_of({{0x100, "Gear"}, {0x0A, "Abs"}});

    // An empty query lists every message, ordered by identifier first and bus second: 0x0A, then
    // 0x100 on buses 1 and 2, then 0x7E0.
    const auto all = message_picker_candidates("", databases, {});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], (MessagePickerCandidate{"Abs", 1, 0x0A}));
    EXPECT_EQ(all[1], (MessagePickerCandidate{"Gear", 1, 0x100}));
    EXPECT_EQ(all[2], (MessagePickerCandidate{"Gear", 2, 0x100}));
    EXPECT_EQ(all[3], (MessagePickerCandidate{"EngineReq", 2, 0x7E0}));

    // "7e0": the DBC message on bus 2, and "No DBC info" on every other known bus.
    const auto typed = message_picker_candidates(" 7e0 ", databases, {1, 2, 3});
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[0], (MessagePickerCandidate{"No DBC info", 1, 0x7E0}));
    EXPECT_EQ(typed[1], (MessagePickerCandidate{"EngineReq", 2, 0x7E0}));
    EXPECT_EQ(typed[2], (MessagePickerCandidate{"No DBC info", 3, 0x7E0}));
    // No bus known at all: buses 1 and 2.
    const auto bare = message_picker_candidates("0x123", {}, {});
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].bus, 1u);
    EXPECT_EQ(bare[1].bus, 2u);
    EXPECT_EQ(bare[1].name, "No DBC info");

    // A name fragment finds the message on every bus; a bus number finds its messages.
    EXPECT_EQ(message_picker_candidates("GEAR", databases, {}).size(), 2u);
    // "2" finds the messages of bus 2 and, read as identifier 0x2, a "No DBC info" entry per known bus.
    const auto on_two = message_picker_candidates("2 ", databases, {1});
    // Only the buses passed in count as known: bus 2 has a database, yet 0x2 is offered on bus 1
    // alone.
    ASSERT_EQ(on_two.size(), 3u);
    EXPECT_EQ(on_two[0], (MessagePickerCandidate{"No DBC info", 1, 0x2}));
    EXPECT_EQ(on_two[1], (MessagePickerCandidate{"Gear", 2, 0x100}));
    EXPECT_EQ(on_two[2], (MessagePickerCandidate{"EngineReq", 2, 0x7E0}));
    EXPECT_TRUE(message_picker_candidates("nothing-like-it", databases, {}).empty());
}

TEST(LogMessagePicker, EntriesAreUniquePerListAndLabelsUseAliases) {
    std::vector<LogMessageFilterEntry> pass;
    EXPECT_TRUE(add_message_filter_entry(pass, 1, 0x100, "Gear"));
    EXPECT_FALSE(add_message_filter_entry(pass, 1, 0x100, "Other name")) << "the pair is listed already";
    EXPECT_TRUE(add_message_filter_entry(pass, 2, 0x100, "Gear"));
    // Identifiers are cut to the 29 bits of an extended CAN identifier, so 0xFFFFFFFF is stored as
    // 0x1FFFFFFF.
    EXPECT_TRUE(add_message_filter_entry(pass, 1, 0xFFFF'FFFF, "Masked"));
    ASSERT_EQ(pass.size(), 3u);
    EXPECT_EQ(pass[2].id, 0x1FFF'FFFFu);
    EXPECT_TRUE(pass[0].enabled);
    EXPECT_TRUE(message_filter_listed(pass, 2, 0x100));

    const std::map<std::uint32_t, std::string> aliases{{1, " Chassis "}, {2, "  "}};
    // Blanks decide only whether an alias counts; one that does is shown with its spaces.
    EXPECT_EQ(bus_display_label(1, aliases), " Chassis ");
    EXPECT_EQ(bus_display_label(2, aliases), "2") << "a blank alias shows the number";
    EXPECT_EQ(message_filter_entry_label(3, 0x7E0, "EngineReq", aliases), "3 / 0x7E0 EngineReq");
}

TEST(MessageFilterPanel, WidthStaysWithinItsLimitsAndTheAnimationReachesItsEnd) {
    EXPECT_EQ(clamp_message_panel_width(100), 180.0f);
    EXPECT_EQ(clamp_message_panel_width(250), 250.0f);
    EXPECT_EQ(clamp_message_panel_width(1000), 360.0f);
    // NaN would pass through plain comparisons, so it falls back to 220, a width inside the
    // limits.
    EXPECT_EQ(clamp_message_panel_width(std::nanf("")), 220.0f);

    float shown = 0;
    int frames = 0;
    // The cap of 100 ends the loop should the width never arrive. At 60 frames a second 0.15 s is
    // 9 frames; the bounds below leave one frame either way for rounding.
    while (shown < 220.0f && frames < 100) {
        shown = animate_message_panel(shown, true, 220.0f, 1.0f / 60.0f);
        ++frames;
    }
    EXPECT_EQ(shown, 220.0f);
    EXPECT_GE(frames, 8) << "opening takes about 0.15 s";
    EXPECT_LE(frames, 10);
    // A step of a whole second is longer than the animation and must stop at 0 rather than go
    // below it.
    EXPECT_EQ(animate_message_panel(220.0f, false, 220.0f, 1.0f), 0.0f);
    // With no time passed a NaN width still goes straight to the end value, as there is nothing to
    // animate from.
    EXPECT_EQ(animate_message_panel(std::nanf(""), true, 200.0f, 0.0f), 200.0f);
}

}  // namespace
}  // namespace narvo
