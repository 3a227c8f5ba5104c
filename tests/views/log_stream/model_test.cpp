/*
 * Checks the Log Stream tab's model without drawing anything: its state words, filter clean-up,
 * picker lists, bus rows, popups and eligibility counts. Each test builds its own state or
 * settings, calls free functions on them and reads the changed fields back, so no test depends on
 * another. Tests that need logs get them from summarised(), which fills the selected paths and the
 * summary together.
 */
#include "views/log_stream/model.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(LogStreamView, StateWordsAndSourceWords) {
    LogStreamTabState state;
    EXPECT_STREQ(log_stream_state_word(state), "Idle");
    EXPECT_EQ(source_state_word(state), "");
    state.buffer_preparing = true;  // arming waits for its buffer
    EXPECT_STREQ(log_stream_state_word(state), "Idle");
    state.buffer_preparing = false;
    state.armed = true;
    EXPECT_STREQ(log_stream_state_word(state), "Armed");
    // armed is still true here, so Active has to win over Armed when both are set.
    state.active = true;
    EXPECT_STREQ(log_stream_state_word(state), "Active");
    state.settings.source_paths = {"a.blf"};
    EXPECT_EQ(source_state_word(state), "Preparing summary...");
    state.source_state = SourceState::Ready;
    EXPECT_EQ(source_state_word(state), "");  // ready without a summary
    state.summary.emplace();
    EXPECT_EQ(source_state_word(state), "Ready");
    state.source_state = SourceState::PreparingBuffer;
    EXPECT_EQ(source_state_word(state), "Preparing buffer...");
}

TEST(LogStreamView, ObsoleteFiltersAreDroppedWithOneWarning) {
    PlaybackState settings;
    EXPECT_FALSE(clear_obsolete_filters(settings, 2));
    settings.include_ids_text = "100";
    settings.exclude_ids_text = "0x7FF";
    settings.include_buses = {1, 3};
    const auto warning = clear_obsolete_filters(settings, 2);
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning,
              "Log Stream (2): dropped the filters no control shows: include IDs \"100\"; exclude IDs \"0x7FF\"; "
              "include buses 1, 3.");
    EXPECT_TRUE(settings.include_ids_text.empty());
    EXPECT_TRUE(settings.exclude_ids_text.empty());
    EXPECT_TRUE(settings.include_buses.empty());
    // The first call emptied the fields, so a repeat finds nothing and gives no second warning.
    EXPECT_FALSE(clear_obsolete_filters(settings, 2));
}

TEST(LogStreamView, AFilterEditDisarmsOnlyAnArmedActiveOrPreparingTab) {
    LogStreamTabState idle;
    idle.status_text = "Ready";
    react_to_filter_change(idle);
    EXPECT_EQ(idle.status_text, "Ready");
    EXPECT_EQ(idle.run_id, 0u);
    // One flag is set per pass, so each of the three must trigger the reset by itself. run_id then
    // goes from 0 to 1, while the idle tab above keeps 0.
    for (const int which : {0, 1, 2}) {
        LogStreamTabState state;
        state.armed = which == 0;
        state.active = which == 1;
        state.buffer_preparing = which == 2;
        state.schedule_started = true;
        state.pending_frames.resize(3);
        react_to_filter_change(state);
        EXPECT_FALSE(state.armed || state.active || state.buffer_preparing || state.buffer_complete);
        EXPECT_TRUE(state.pending_frames.empty());
        EXPECT_EQ(state.run_id, 1u);
        EXPECT_TRUE(state.schedule_started);  // the driver stops the stream on its next pass
        EXPECT_EQ(state.status_text, "Filters changed. Press Arm to prepare Log Stream again.");
    }
}

TEST(LogStreamView, PickersToggleAndClearOnlyTheirOwnEntries) {
    PlaybackState settings;
    settings.pass_messages = {{1, 0x10, false}, {2, 0x20, true}, {1, 0x11, true}};
    const PickerKey bus1{FilterListKind::Pass, StoredBusNumber{1}, std::nullopt};
    // The bus key yields the whole pass list by reference, bus 2 included. The bus number matters
    // when the list is cleared, which leaves bus 2's entry in place.
    auto& pass = picker_entries(settings, bus1);
    toggle_message_entry(pass, 1, 0x10);  // a disabled entry counts as ticked: removed
    EXPECT_EQ(pass, (std::vector<PlaybackMessageFilterEntry>{{2, 0x20, true}, {1, 0x11, true}}));
    toggle_message_entry(pass, 1, 0x10);
    EXPECT_EQ(pass.back(), (PlaybackMessageFilterEntry{1, 0x10, true}));
    clear_picker_entries(pass, bus1);
    EXPECT_EQ(pass, (std::vector<PlaybackMessageFilterEntry>{{2, 0x20, true}}));

    const PickerKey source{FilterListKind::Stop, std::nullopt, std::string("/logs/A.blf")};
    settings.source_filters = {{"/logs/a.blf", {}, {{1, 1, true}, {2, 2, true}}}};
    // The key says A.blf and the stored filter a.blf; finding its two entries shows that the paths
    // match despite the different letter case.
    auto& stop = picker_entries(settings, source);
    EXPECT_EQ(stop.size(), 2u);
    clear_picker_entries(stop, source);
    EXPECT_TRUE(settings.source_filters[0].stop_messages.empty());
    const PickerKey fresh{FilterListKind::Pass, std::nullopt, std::string("/logs/new.asc")};
    EXPECT_TRUE(stored_picker_entries(settings, fresh).empty());
    EXPECT_EQ(settings.source_filters.size(), 1u);  // looking makes no filter
    (void)picker_entries(settings, fresh);
    // Asking for an editable list creates the missing filter, since the returned reference needs
    // something to refer to. Code that just reads uses stored_picker_entries.
    ASSERT_EQ(settings.source_filters.size(), 2u);
    EXPECT_EQ(settings.source_filters[1].path, "/logs/new.asc");
}

// Builds a state with one summary row per log, each holding a single frame with ID 0x10 on the
// given bus. Paths and rows share one order, so index 1 is the second log in both.
LogStreamTabState summarised(const std::vector<std::pair<std::string, BusNumber>>& logs) {
    LogStreamTabState state;
    state.summary.emplace();
    for (const auto& [path, bus] : logs) {
        state.settings.source_paths.push_back(path);
        SourceLogSummaryRow row;
        row.path = path;
        CanFrame frame = new_can_frame(0x10, std::vector<std::uint8_t>{1}, bus);
        // The frame goes into the row for the per-source counts and into the summary for the
        // totals. The row is filled before it is pushed, because push_back stores a copy.
        row.add(frame);
        state.summary->add(frame);
        state.summary->sources.push_back(row);
    }
    return state;
}

TEST(LogStreamView, BlockedBusesAlwaysHaveARow) {
    LogStreamTabState state = summarised({{"a.trc", 1}, {"b.trc", 3}});
    state.settings.blocked_buses = {2, 3};
    state.settings.pass_messages = {{1, 0x10, true}, {1, 0x11, false}, {2, 0x10, true}};
    // Buses 1 and 3 have frames, 2 and 3 are blocked, so the union gives rows 1, 2 and 3. Bus 1
    // has two pass entries but counts 1, as its entry for 0x11 is disabled.
    const auto rows = bus_filter_rows(state, BusAliasMap{{1, "Body"}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].bus, 1);
    EXPECT_EQ(rows[0].label, "Body");
    EXPECT_EQ(rows[0].pass_count, 1u);
    EXPECT_FALSE(rows[0].blocked);
    EXPECT_EQ(rows[1].bus, 2);  // blocked and without frames
    EXPECT_TRUE(rows[1].blocked);
    EXPECT_EQ(rows[1].pass_count, 1u);
    EXPECT_TRUE(rows[2].blocked);
}

TEST(LogStreamView, PopupsCloseWhenTheirRowIsGone) {
    LogStreamTabState state = summarised({{"a.trc", 1}, {"b.trc", 2}});
    state.removal_popup_path = "b.trc";
    state.open_picker = PickerKey{FilterListKind::Pass, StoredBusNumber{2}, std::nullopt};
    close_popups_of_gone_rows(state, bus_filter_rows(state, {}));
    EXPECT_TRUE(state.removal_popup_path);
    EXPECT_TRUE(state.open_picker);
    // b.trc leaves the list: its removal popup and its bus's picker close.
    state = summarised({{"a.trc", 1}});
    state.removal_popup_path = "b.trc";
    state.open_picker = PickerKey{FilterListKind::Pass, StoredBusNumber{2}, std::nullopt};
    close_popups_of_gone_rows(state, bus_filter_rows(state, {}));
    EXPECT_FALSE(state.removal_popup_path);
    EXPECT_FALSE(state.open_picker);
    state.open_picker = PickerKey{FilterListKind::Stop, std::nullopt, std::string("b.trc")};
    close_popups_of_gone_rows(state, bus_filter_rows(state, {}));
    EXPECT_FALSE(state.open_picker);
}

TEST(LogStreamView, SummaryTexts) {
    // Times are in microseconds: 25,000,000 becomes 25.000s. An end before the start gives zero
    // instead of a negative range, and a missing start gives no text.
    EXPECT_EQ(range_text(0, 25'000'000), "Range: 25.000s");
    EXPECT_EQ(range_text(5, 3), "Range: 0.000s");
    EXPECT_EQ(range_text(std::nullopt, 3), "");
    EXPECT_EQ(eligible_bus_item(3, 12, {}), "Bus 3: 12");
    // An alias is used exactly as stored, even when empty or padded with blanks.
    EXPECT_EQ(eligible_bus_item(3, 12, {{3, ""}}), ": 12");
    EXPECT_EQ(eligible_bus_item(3, 12, {{3, " Body "}}), " Body : 12");
    LogStreamTabState state = summarised({{"a.trc", 1}, {"b.trc", 2}});
    state.settings.blocked_buses = {2};
    const auto totals = summary_eligibility(state).total();
    EXPECT_EQ(totals.eligible_frames, 1u);
    EXPECT_EQ(totals.eligible_by_bus, (std::map<BusNumber, std::uint64_t>{{1, 1}}));
}

TEST(LogStreamView, EligibilityIsComputedAgainOnlyAfterAFilterOrSummaryChange) {
    LogStreamTabState state = summarised({{"a.trc", 1}, {"b.trc", 2}});
    // update returns whether it counted again: true on first use, false while filters and
    // generation stay the same.
    EXPECT_TRUE(state.eligibility.update(state.settings, *state.summary, state.summary_generation));
    EXPECT_FALSE(state.eligibility.update(state.settings, *state.summary, state.summary_generation));
    EXPECT_EQ(summary_eligibility(state).total().eligible_frames, 2u);

    state.settings.blocked_buses = {2};
    EXPECT_EQ(summary_eligibility(state).total().eligible_frames, 1u);
    EXPECT_EQ(summary_eligibility(state).rows()[1].eligible_frames, 0u);

    // A new summary of the same files counts again.
    LogStreamTabState next = summarised({{"a.trc", 1}, {"b.trc", 1}});
    state.summary = next.summary;
    // The paths are the same as before, so the raised generation marks the summary as new. Bus 2
    // is still blocked, but b.trc's frame is now on bus 1, which brings the total back to 2.
    ++state.summary_generation;
    EXPECT_EQ(summary_eligibility(state).total().eligible_frames, 2u);
    EXPECT_EQ(summary_eligibility(state).rows()[1].eligible_by_bus, (std::map<BusNumber, std::uint64_t>{{1, 1}}));
}

}  // namespace
}  // namespace narvo
