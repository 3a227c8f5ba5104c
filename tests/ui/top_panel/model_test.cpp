/*
 * Checks the top panel's texts and button states as plain functions of their inputs, with no
 * window drawn. Much of it is about precedence, where several conditions hold at once and one
 * reason must win, and about limits such as empty lists, negative or huge times and counters that
 * would overflow. The expected strings are compared in full, so a change of wording or spacing in
 * the panel has to be made here as well.
 */
#include <gtest/gtest.h>

#include "ui/top_panel/model.hpp"

namespace narvo {
namespace {

HardwareChannelConfig input(HardwareType type, bool enabled) {
    HardwareChannelConfig c;
    c.hardware_type = type;
    c.enabled = enabled;
    return c;
}

TEST(TopPanelHardwareButton, FaceAndHoverFollowTheEnabledInputs) {
    struct Case {
        std::vector<HardwareChannelConfig> inputs;
        bool measuring;
        bool calibration;
        std::string face;
        std::string hover;
        bool enabled;
    };
    // Disabled inputs do not count: a disabled Vector beside an enabled Kvaser gives "[K]". The
    // last case has both a measurement and a calibration active, and the measurement's reason is
    // the one shown. A blocked button keeps its usual face.
    const std::vector<Case> cases = {
        {{}, false, false, "🔌 [-]", "Hardware Setup (No enabled hardware input)", true},
        {{input(HardwareType::Vector, false)}, false, false, "🔌 [-]", "Hardware Setup (No enabled hardware input)", true},
        {{input(HardwareType::Simulator, true), input(HardwareType::Pcan, true)}, false, false, "🔌 [M]",
         "Hardware Setup (2 hardware inputs)", true},
        {{input(HardwareType::Vector, false), input(HardwareType::Kvaser, true)}, false, false, "🔌 [K]", "Hardware Setup (Kvaser)", true},
        {{input(HardwareType::SocketCan, true)}, false, false, "🔌 [L]", "Hardware Setup (SocketCAN)", true},
        {{input(HardwareType::UsbCom, true)}, false, true, "🔌 [U]",
         "Disconnect active Calibration sessions before changing hardware settings.", false},
        {{input(HardwareType::UsbCom, true)}, true, true, "🔌 [U]", "Hardware settings cannot be changed during measurement.", false},
    };
    for (const auto& c : cases) {
        const auto state = hardware_button_state(c.inputs, c.measuring, c.calibration);
        EXPECT_EQ(state.face, c.face);
        EXPECT_EQ(state.hover, c.hover);
        EXPECT_EQ(state.enabled, c.enabled);
    }
}

TEST(TopPanelMeasurementButton, ListsWhatIsArmed) {
    ArmedItems armed;
    armed.periodic_tx_rows = 3;
    // Script names are trimmed and blank ones dropped, so these three are listed as "a, b".
    armed.script_names = {"a", "  b \t", "   "};
    auto state = measurement_button_state(false, false, armed);
    EXPECT_EQ(state.face, "▶ [M, T, S]");
    EXPECT_EQ(state.hover, "Start Measurement\nTransmit Armed: 3 periodic message(s)\nScript Armed: a, b");
    EXPECT_TRUE(state.enabled);

    // A lone blank name arms nothing, so the face has no S and the hover has no script line.
    state = measurement_button_state(false, false, ArmedItems{0, {" "}, 2});
    EXPECT_EQ(state.face, "▶ [M, P]");
    EXPECT_EQ(state.hover, "Start Measurement\nLog Stream Armed: 2 stream tab(s)");

    state = measurement_button_state(false, true, {});
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.hover, "Measurement cannot start while a file operation is in progress.");

    // A file operation blocks starting but not stopping; otherwise a running measurement could not
    // be ended until the file was done.
    state = measurement_button_state(true, true, armed);
    EXPECT_EQ(state.face, "⏹");
    EXPECT_TRUE(state.enabled && state.stop);
    EXPECT_EQ(state.hover, "Stop Measurement");
}

TEST(TopPanelActivity, ElapsedTimeAndProgressTexts) {
    // Time is rounded to tenths before it is split into units. 59.96 s becomes 600 tenths and so
    // 1m00.0s; splitting first would show 60.0s.
    EXPECT_EQ(format_elapsed_tenths(elapsed_tenths(59.96)), "1m00.0s");
    EXPECT_EQ(format_elapsed_tenths(elapsed_tenths(3599.96)), "1h00m00.0s");
    EXPECT_EQ(format_elapsed_tenths(elapsed_tenths(5)), "5.0s");
    EXPECT_EQ(format_elapsed_tenths(elapsed_tenths(307.3)), "5m07.3s");
    EXPECT_EQ(format_elapsed_tenths(elapsed_tenths(3907.3)), "1h05m07.3s");
    // Values outside the range of the unsigned result are clamped, since converting such a double
    // directly is undefined in C++.
    EXPECT_EQ(elapsed_tenths(-3), 0u);
    EXPECT_EQ(elapsed_tenths(1e300), UINT64_MAX);

    EXPECT_EQ(activity_line(42.3, FileProgress{"Reading log file", std::pair(1, 2), 1.0, false})->text, "Collecting log (42.3s)")
        << "the measurement line wins";
    // A running job shows 1 of 4 as 25.0% and has a blank before the "s"; a finished one is
    // written without it.
    auto line = activity_line(std::nullopt, FileProgress{"Reading log file", std::pair(1, 4), 2.04, false});
    EXPECT_EQ(line->text, "Reading log file (25.0%, 2.0 s)");
    EXPECT_TRUE(line->highlight && line->repaint);
    // A total of zero leaves out the percentage, which would need a division by zero. The time
    // 1.25 lies exactly between two tenths and prints as 1.2.
    EXPECT_EQ(activity_line(std::nullopt, FileProgress{"Saving BLF", std::pair(0, 0), 1.25, false})->text, "Saving BLF (1.2 s)");
    line = activity_line(std::nullopt, FileProgress{"Saving BLF", std::pair(3, 3), 4.0, true});
    EXPECT_EQ(line->text, "Complete (100%, 4.0s)");
    EXPECT_FALSE(line->highlight || line->repaint);
    EXPECT_EQ(activity_line(std::nullopt, FileProgress{"x", std::nullopt, 0.5, true})->text, "Complete (0.5s)");
    EXPECT_FALSE(line->failed);
    // A job that failed or was cancelled says so, in the error colour, counted or not.
    for (const auto& counts : {std::optional(std::pair<std::uint64_t, std::uint64_t>(2, 3)), std::optional<std::pair<std::uint64_t, std::uint64_t>>()}) {
        line = activity_line(std::nullopt, FileProgress{"Saving BLF", counts, 4.04, true, true});
        EXPECT_EQ(line->text, "Failed (4.0s)");
        EXPECT_TRUE(line->failed);
        EXPECT_FALSE(line->highlight || line->repaint);
    }
    EXPECT_FALSE(activity_line(std::nullopt, std::nullopt).has_value());
}

// A recording a write error stopped is the activity line, in the error
// colour, for as long as the measurement runs; after it nothing of it stays.
TEST(TopPanelActivity, AStoppedRecordingIsTheLineWhileTheMeasurementRuns) {
    const std::optional<std::string> failure = "Recording stopped: No space left on device (os error 28) in /logs; 3 frames recorded";
    // The failure outranks both the elapsed measurement time and the file job, which are given
    // here as well.
    const auto line = activity_line(42.3, FileProgress{"Reading log file", std::pair(1, 2), 1.0, false}, failure);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, *failure);
    EXPECT_TRUE(line->failed);
    EXPECT_FALSE(activity_line(42.3, std::nullopt)->failed);
    EXPECT_FALSE(activity_line(std::nullopt, std::nullopt, failure).has_value());
}

TEST(TopPanelProjectGroup, RefusalsNameTheReason) {
    // When a measurement and a file operation both block the group, the measurement is named.
    EXPECT_EQ(project_group_state(true, true).new_hover, "A new project cannot be created during measurement.");
    EXPECT_EQ(project_group_state(false, true).new_hover, "A new project cannot be created during a file operation.");
    EXPECT_EQ(project_group_state(false, true).open_hover_disabled, "Projects cannot be opened during a file operation.");
    EXPECT_TRUE(project_group_state(false, false).open_enabled);
    EXPECT_FALSE(project_group_state(true, false).open_enabled);
}

TEST(TopPanelViewMenu, HoldingPositionsCountEachWorkspaceOnce) {
    // The results are zero-based indexes into the outer list. Holding something is not enough by
    // itself: position 4 is filled here and still left out, while 5 and 7 in the longer list below
    // are reported.
    EXPECT_EQ(holding_positions({{}, {}, {1, 2}, {}, {9}}), (std::vector<std::size_t>{2}));
    EXPECT_EQ(holding_positions({{3}, {}, {1}, {}, {}, {2}, {}, {8}}), (std::vector<std::size_t>{0, 2, 5, 7}));
}

TEST(TopPanelRecentProjects, TheSampleComesFirstAndOnce) {
    EXPECT_TRUE(recent_menu({}, std::nullopt).empty);
    // The sample is also among the recent paths but gets one entry, hence four in total. Two
    // entries share the text "x.nrvfg" and differ only in their path, and "/" has no file name, so
    // the path itself is shown.
    auto menu = recent_menu({"/p/demo.nrvfg", "/a/x.nrvfg", "/b/x.nrvfg", "/"}, std::string("/p/demo.nrvfg"));
    ASSERT_EQ(menu.entries.size(), 4u);
    EXPECT_EQ(menu.entries[0].text, "Sample: Demo Drive");
    EXPECT_EQ(menu.entries[1].text, "x.nrvfg");
    EXPECT_EQ(menu.entries[2].path, "/b/x.nrvfg");
    EXPECT_EQ(menu.entries[3].text, "/");
    menu = recent_menu({"/P/DEMO.nrvfg"}, std::string("/p/demo.nrvfg"));
    EXPECT_EQ(menu.entries.size(), 2u) << "another spelling is an ordinary entry";
}

TEST(TopPanelStatusArea, DbcLabelTotalsAndLoad) {
    // The first number decides: at zero the label says there is no DBC, even with one file given.
    EXPECT_EQ(dbc_state_label(0, 1), "❌ No DBC");
    EXPECT_EQ(dbc_state_label(30, 2), "✅ DBC: 30 (2 files)");
    EXPECT_EQ(dbc_state_label(4, 1), "✅ DBC: 4 (1 files)");

    auto totals = frame_totals(12, 2, {}, {});
    EXPECT_EQ(bus_load_button_text(totals), "📊 Total: 12 (XCP: 0), Err: 2");
    const MessageFrameCounts messages = {{{1, 0x100}, 5}, {{1, 0x101}, 7}, {{2, 0x100}, UINT64_MAX}};
    // The repeated pair is added once and the pair on bus 3 has no count, so the sum is 5 + 7 =
    // 12.
    totals = frame_totals(UINT64_MAX, 1, messages, {{1, 0x100}, {1, 0x100}, {1, 0x101}, {3, 1}});
    EXPECT_EQ(totals.total, UINT64_MAX);
    EXPECT_EQ(totals.errors, 1u);
    EXPECT_EQ(totals.xcp, 12u) << "each (bus, id) pair once";
    // Adding 5 to the largest value would wrap round to 4, so the sum stops at the maximum.
    EXPECT_EQ(frame_totals(0, 0, messages, {{2, 0x100}, {1, 0x100}}).xcp, UINT64_MAX) << "saturates";

    BusLoadAccumulator a;
    EXPECT_EQ(current_bus_load_percent(a, 3), 0.0) << "no frame yet";
    // Second 4 is still open with 250 ms of busy time, a quarter of the second. With no completed
    // sample, that partial figure is the best there is.
    a.open_second = 4;
    a.busy_ns_in_open_second = 250'000'000;
    EXPECT_EQ(current_bus_load_percent(a, std::nullopt), 25.0) << "stopped, no completed interval";
    a.sample_count = 1;
    a.current_percent = 40.0;
    EXPECT_EQ(current_bus_load_percent(a, std::nullopt), 40.0);
    // While second 4 is still running, the last completed value of 40 is shown. At 5 the open
    // second has ended and its 25 takes over, and at 6 a whole second has passed without a frame.
    EXPECT_EQ(current_bus_load_percent(a, 4), 40.0);
    EXPECT_EQ(current_bus_load_percent(a, 5), 25.0) << "the interval just ended";
    EXPECT_EQ(current_bus_load_percent(a, 6), 0.0) << "silent for a full interval";
}

TEST(TopPanelNotifications, LevelFromUnacknowledgedLinesAndNewestTen) {
    std::vector<ConsoleEntry> lines;
    for (int i = 0; i < 12; ++i) lines.push_back({"10:00:00", "w" + std::to_string(i), ConsoleLevel::Warning});
    lines.push_back({"10:00:01", "s", ConsoleLevel::Script});
    // The second argument is how many lines have been acknowledged from the start. After 12 only
    // the script line is left, which raises no level, and a count beyond the end is accepted.
    EXPECT_EQ(notification_level(lines, 0), NotificationLevel::Warning);
    EXPECT_EQ(notification_level(lines, 12), NotificationLevel::None);
    EXPECT_EQ(notification_level(lines, 99), NotificationLevel::None);
    lines.push_back({"10:00:02", "e", ConsoleLevel::Error});
    EXPECT_EQ(notification_level(lines, 12), NotificationLevel::Error);
    const auto kept = notification_entries(lines);
    // Newest first, script lines skipped: "e", then w11 down to w3 make up the ten.
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept[0]->text, "e");
    EXPECT_EQ(kept[9]->text, "w3");
}

// The update row's label and button text for every state of the update check.
TEST(TopPanelUpdateRow, TextsOfEveryState) {
    namespace us = update_status;
    struct Case {
        UpdateStatus status;
        std::string label;
        std::optional<std::string> action;
    };
    // Both kinds of delivery share a label and differ in the action. A failed check puts its
    // reason in the label, a failed download puts it in the action text, and an empty action means
    // there is none to offer.
    const Case cases[] = {
        {us::Idle{}, "Update: Idle", std::nullopt},
        {us::Checking{}, "Update: Checking", std::nullopt},
        {us::UpToDate{}, "Update: Latest version", std::nullopt},
        {us::Available{"1.2.0", InstallerDelivery{}}, "Update Available: 1.2.0", "Download update"},
        {us::Available{"1.2.0", StoreDelivery{}}, "Update Available: 1.2.0", "Open the store to update"},
        {us::Downloading{}, "Downloading...", "Downloading..."},
        {us::CheckFailed{"Timed out"}, "Update Check Failed: Timed out", std::nullopt},
        {us::DownloadFailed{"Checksum mismatch"}, "Update Failed", "Checksum mismatch. Check again"},
        {us::ReadyToInstall{}, "Update Ready", "Restart and install update"},
    };
    for (const Case& c : cases) {
        const UpdateStatusTexts texts = update_status_texts(c.status);
        EXPECT_EQ(texts.label, c.label);
        EXPECT_EQ(texts.action, c.action) << c.label;
    }
}

}  // namespace
}  // namespace narvo
