// The window's transmission: on the window side, refusals, sent rows that
// count up their marked bytes, the periodic schedule and a tab's send
// request; end to end, a Transmit tab's send and an armed periodic row go
// through the TX worker onto a simulator input and come back into the frame
// list, and the tabs' states travel with the project file.

#include "transmit/window_link.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/steps/measurement.hpp"
#include "app/project_flow.hpp"
#include "hardware/discovery/devices.hpp"
#include "support/armed_tx_row.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Makes a row that isn't armed, for tests that go through the whole window. The length is read
// while the byte list is still intact; after the move its size can't be relied on.
TxMessageRow row_with(std::string name, std::uint32_t id, std::vector<std::string> bytes) {
    TxMessageRow row;
    row.name = std::move(name);
    row.id = id;
    row.dlc = bytes.size();
    row.data_bytes = std::move(bytes);
    return row;
}

// Each case removes one thing a send needs: a hardware input for the frame's bus, a running
// measurement, or the worker itself. The tab's status is set in all three, while the console gets
// a line only for the last two.
TEST(QueueTxFrame, RefusalsFollowTheMeasurementState) {
    TxEditorStates states{{1, TxEditorState{}}};
    // No worker is ever put into this side, so the third case gets past the measurement checks and
    // fails on the missing worker.
    TxWindowSide side;
    const CanFrame frame = new_tx_frame(0x10, false, std::vector<std::uint8_t>{1}, 3);
    // Pairs a measurement view, made of the running flag and the mapped buses, with the texts it
    // must lead to. The frame is for bus 3, so buses 1 and 2 give the mapping refusal.
    const struct {
        TxMeasurementView measurement;
        std::string status;
        std::vector<TxWindowOutput::Line> console;
    } cases[] = {
        {{true, {1, 2}}, "No active hardware input is mapped to Bus 3.", {}},
        {{false, {3}}, "Start measurement before transmitting.",
         {{ConsoleLevel::Warning, "Cannot transmit: hardware not started."}}},
        {{true, {3}}, "TX worker is not running.", {{ConsoleLevel::Error, "TX worker is not running."}}},
    };
    for (const auto& c : cases) {
        // A fresh output for each case, because console lines add up and the comparison is with
        // the exact list.
        TxWindowOutput out;
        queue_tx_frame(side, states, c.measurement, 1, frame, TxOriginTransmitTab{1, std::nullopt}, out);
        EXPECT_EQ(states[1].tx_status, c.status);
        EXPECT_EQ(out.console, c.console);
    }
}

// Follows two rows from the queue through a real worker and back. The results are taken up when
// the worker is stopped, and only then do the marked bytes count up.
TEST(WindowSide, SentRowsIncrementTheirMarkedBytesAndReachTheLiveIntake) {
    TxEditorStates states;
    auto& tab = states[1];
    auto hex = test::armed_periodic_row(0x10, {"FF", "07", "01"});
    // The first two bytes are marked and the third isn't, so FF 07 01 must become 00 08 01. Each
    // marked byte counts on its own: FF wraps to 00 and carries nothing into its neighbour.
    hex.auto_increment_bytes = {true, true, false};
    auto decimal = test::armed_periodic_row(0x11, {"255"});
    decimal.data_format = TxDataFormat::Decimal;
    decimal.auto_increment_bytes = {true};
    tab.rows = {hex, decimal};
    tab.selected_row = 0;

    // A back end that accepts every frame, so that each send succeeds without any hardware.
    std::vector<TxBackendLink> links{{1, [](const CanFrame&) -> std::expected<void, std::string> { return {}; }}};
    TxWindowSide side;
    auto worker = spawn_tx_worker(links, TxClock::now());
    ASSERT_TRUE(worker);
    side.worker = std::move(*worker);
    const TxMeasurementView measurement{true, {1}};
    TxWindowOutput out;
    // The row index goes into the origin, which is how a result finds the row whose bytes it has
    // to count up.
    for (std::uint64_t row = 0; row < 2; ++row) {
        auto frame = build_tx_row_frame(tab.rows[row]);
        ASSERT_TRUE(frame);
        queue_tx_frame(side, states, measurement, 1, *frame, TxOriginTransmitTab{1, row}, out);
        // Queueing only reports that the frame was handed over; the outcome of the send replaces
        // this text later.
        EXPECT_EQ(tab.tx_status, "TX queued.");
    }
    // Stopping must not lose results: both sends are still reported here, which fills the sent
    // frames and updates the rows.
    stop_tx_worker(side, states, out);
    EXPECT_FALSE(side.worker);
    EXPECT_EQ(tab.rows[0].data_bytes, (std::vector<std::string>{"00", "08", "01"}));
    // Row 0 is the selected one, so the editor's copy of the bytes has to follow the row;
    // otherwise the editor would go on showing the old payload.
    EXPECT_EQ(tab.data_bytes, tab.rows[0].data_bytes);
    // The new value is written in the row's own format: decimal 255 wraps to a plain "0", where a
    // hexadecimal row gets the two digits "00".
    EXPECT_EQ(tab.rows[1].data_bytes, (std::vector<std::string>{"0"}));
    // The status shows the frame as it was sent, with 255 as FF, and not the byte already counted
    // up for the next send. It belongs to the second row, whose result came last.
    EXPECT_EQ(tab.tx_status, "TX 0x011 Ch 1 [FF]");
    ASSERT_EQ(out.sent_frames.size(), 2u);
    EXPECT_FALSE(out.sent_frames[0].is_rx);
    EXPECT_TRUE(out.console.empty());
}

// One good row and two that can't be sent share a tab. The good one is still scheduled, and the
// tab names the other two with their reasons in a single message.
TEST(WindowSide, TheScheduleGoesOutOnChangeAndNamesTheRowsLeftOut) {
    TxEditorStates states;
    auto& tab = states[4];
    tab.rows = {test::armed_periodic_row(0x10, {"01"}), test::armed_periodic_row(0x11, {"zz"}), test::armed_periodic_row(0x12, {"00"})};
    tab.rows[1].no = 2;
    tab.rows[2].no = 3;
    tab.rows[2].id_set = false;
    TxWindowSide side;
    TxWindowOutput out;
    update_periodic_tx_schedule(side, states, out);
    // Rows are counted from 1 in this text and bytes from 0, so row 2 with Byte 0 means the second
    // row's first byte.
    EXPECT_EQ(tab.tx_status,
              "Periodic TX: not sending row 2 (Byte 0: invalid byte zz), row 3 (the row has no identifier).");
    ASSERT_EQ(out.console.size(), 1u);
    EXPECT_EQ(out.console[0].level, ConsoleLevel::Warning);
    // The fingerprint is stored although no worker is present, and it is what a later update is
    // compared with.
    const auto fingerprint = side.periodic_tx_fingerprint;
    EXPECT_FALSE(fingerprint.empty());

    TxWindowOutput again;
    // Nothing has changed since the first update, so the warning isn't repeated. An update that
    // runs again and again would otherwise fill the console.
    update_periodic_tx_schedule(side, states, again);
    EXPECT_TRUE(again.console.empty());
    // Stopping works without a worker too and clears the fingerprint, so the same schedule counts
    // as new after the next start.
    stop_tx_worker(side, states, again);
    EXPECT_TRUE(side.periodic_tx_fingerprint.empty());
}

// The typed identifier is parsed under the row's own standard or extended setting. If it is valid,
// it is written to the row and the text is rewritten in capitals without blanks or prefix, so "
// 0X7ff " becomes "7FF".
TEST(WindowSide, ASendRequestTakesTheIdentifierTextIntoTheSelectedRow) {
    // Each case gives the text and the row's flag, then the expected row, text and status
    // afterwards. In the two refused cases the row keeps its 0x55 and the typed text stays as it
    // was, ready to be corrected.
    const struct {
        const char* id_text;
        bool row_extended;
        bool sent;
        std::uint32_t id;
        bool extended;
        const char* id_text_after;
        const char* status;
    } cases[] = {
        {" 0X7ff ", false, true, 0x7FF, false, "7FF", "Ready"},
        {"1a0", false, true, 0x1A0, false, "1A0", "Ready"},
        {"100", true, true, 0x100, true, "100", "Ready"},
        {"18ff00a1", true, true, 0x18FF00A1, true, "18FF00A1", "Ready"},
        {"12G", false, false, 0x55, false, "12G", "Invalid TX ID: 12G is not a hexadecimal identifier."},
        {"", false, false, 0x55, false, "", "Invalid TX ID: The identifier is empty."},
    };
    for (const auto& c : cases) {
        TxEditorState state;
        state.rows = {test::armed_periodic_row(0x55, {"01", "02"})};
        state.rows[0].is_extended = c.row_extended;
        state.selected_row = 0;
        state.id_text = c.id_text;
        const auto send = prepare_tx_send(state, 3);
        ASSERT_EQ(send.has_value(), c.sent) << c.id_text;
        EXPECT_EQ(state.rows[0].id, c.id) << c.id_text;
        EXPECT_EQ(state.rows[0].is_extended, c.extended) << c.id_text;
        EXPECT_EQ(state.id_text, c.id_text_after);
        EXPECT_EQ(state.tx_status, c.status);
        // A refused request has no frame or origin to look at; the checks above already cover the
        // row, text and status it leaves behind.
        if (!send) continue;
        EXPECT_EQ(send->first.id, c.id);
        EXPECT_EQ(send->first.is_extended, c.extended);
        EXPECT_EQ(send->first.data_hex(), "01 02");
        // The origin names tab 3 and row 0, so the result of the send can be brought back to this
        // row.
        EXPECT_EQ(std::get<TxOriginTransmitTab>(send->second), (TxOriginTransmitTab{3, 0}));
    }
}

// Gives each test a window with one simulated input, and helpers to read back what reached the
// frame list and the console.
class TransmitWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        test::use_one_simulated_input(app, root.path());
    }
    // Filters a copy of the whole list, so the result stays valid when later window frames add to
    // the list.
    std::vector<CanFrame> listed(std::uint32_t id) {
        const auto& list = app.measurement->store().frame_list;
        std::vector<CanFrame> out;
        for (const CanFrame& frame : list.copy_range(0, list.size())) {
            if (frame.id == id) out.push_back(frame);
        }
        return out;
    }
    // Looks for a part of a line and is case-sensitive, so "Error" matches wherever it stands in a
    // console text.
    bool console_has(std::string_view text) const {
        for (const auto& line : app.console_lines) {
            if (line.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    testing::TempDir root;
};

TEST_F(TransmitWindow, SendsGoThroughTheWorkerAndComeBackIntoTheFrameList) {
    auto& tab = app.transmit.tx_editor_states[1];
    tab.rows = {row_with("Manual", 0x321, {"01", "02"}), row_with("Periodic", 0x7A, {"FE"})};
    tab.rows[1].mode = TxMode::Periodic;
    tab.rows[1].period_ms = 10;
    tab.rows[1].auto_increment_bytes = {true};
    tab.rows[1].periodic_armed = true;
    tab.selected_row = 0;
    // Brings the selected row into the editor. A send takes the identifier from the editor's text,
    // so the text has to agree with the row.
    tab.load_row(0);

    // Before the measurement: refused, nothing queued.
    app.transmit.pending_tx_send = 1;
    frame({-100, -100}, false);
    // With no measurement running, the missing input is what gets reported, not the request to
    // start the measurement.
    EXPECT_EQ(tab.tx_status, "No active hardware input is mapped to Bus 1.");

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ASSERT_TRUE(app.transmit.side.worker.has_value());
    app.transmit.pending_tx_send = 1;
    // The window's frames until the manual send and ten periodic ones are listed, however busy the machine.
    EXPECT_TRUE(frames_until([&] { return !listed(0x321).empty() && listed(0x7A).size() >= 10; }, 20s));
    // The wait above uses EXPECT, so a timeout is recorded and the test still comes here to stop
    // the measurement.
    stop_measurement(app);
    EXPECT_FALSE(app.transmit.side.worker.has_value());
    EXPECT_TRUE(app.transmit.side.periodic_tx_fingerprint.empty());

    const auto manual = listed(0x321);
    // One frame for two requests: the one refused before the start was dropped, not held back.
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_FALSE(manual[0].is_rx);
    EXPECT_EQ(manual[0].bus, 1u);
    EXPECT_EQ(manual[0].data_hex(), "01 02");
    const auto periodic = listed(0x7A);
    ASSERT_GE(periodic.size(), 10u);
    for (std::size_t i = 1; i < periodic.size(); ++i) {
        // The sum is an int, so it is cut back to a byte before comparing; the step from 0xFF to
        // 0x00 would fail otherwise.
        EXPECT_EQ(periodic[i].data()[0], static_cast<std::uint8_t>(periodic[i - 1].data()[0] + 1)) << "marked byte grows";
        EXPECT_GT(periodic[i].timestamp_us, periodic[i - 1].timestamp_us);
    }
    EXPECT_EQ(periodic[0].data()[0], 0xFE);
    EXPECT_FALSE(console_has("Error"));
}

// The row is armed and periodic, so the cleared identifier flag is the only thing that keeps it
// out of the schedule.
TEST_F(TransmitWindow, AnArmedRowWithoutAnIdentifierIsNotSentAndTheTabSaysWhy) {
    auto& tab = app.transmit.tx_editor_states[3];
    tab.rows = {row_with("New", 0x100, {"00"})};
    tab.rows[0].id_set = false;
    tab.rows[0].mode = TxMode::Periodic;
    tab.rows[0].periodic_armed = true;
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    frames_for(100ms);
    stop_measurement(app);
    EXPECT_TRUE(listed(0).empty()) << "no identifier-0 flood";
    EXPECT_EQ(tab.tx_status, "Periodic TX: not sending row 1 (the row has no identifier).");
}

// Runs the project tests with a configuration directory of their own, inside the temporary folder.
class TransmitProject : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        config_home_.emplace("XDG_CONFIG_HOME", (root.path() / "config").string());
    }
    void TearDown() override {
        config_home_.reset();
        HeadlessWindowBase::TearDown();
    }
    testing::TempDir root;
    // Optional, so that the variable can be set after the base SetUp and released before the base
    // TearDown, not when the fixture is constructed and destroyed.
    std::optional<test::ScopedEnv> config_home_;
};

// Covers a round trip through the project file, the unsaved-changes check on the result, and a
// load that fails halfway through the Transmit states.
TEST_F(TransmitProject, StatesTravelWithTheProjectAndABadOneFailsTheWholeLoad) {
    auto& tab = app.transmit.tx_editor_states[2];
    tab.rows = {row_with("Engine", 0x1A0, {"01"})};
    tab.rows[0].comment = "check ECU";
    tab.rows[0].mode = TxMode::Periodic;
    tab.rows[0].periodic_armed = true;
    tab.dry_run = true;
    const fs::path path = root.path() / "tx.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    AnalyzerApp loaded;
    load_project_into_app(loaded, path);
    ASSERT_TRUE(loaded.project_path.has_value());
    // Tab 2's stored state, and the default states of the Transmit tabs the
    // default workspaces show (taken before the unsaved-changes baseline).
    std::vector<std::uint64_t> instances;
    for (const auto& [instance, state] : loaded.transmit.tx_editor_states) instances.push_back(instance);
    EXPECT_EQ(instances, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    const TxEditorState& read = loaded.transmit.tx_editor_states.at(2);
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0].comment, "check ECU");
    // Arming is left out on purpose of the load: the row was saved armed, and must not begin to
    // send when a measurement starts.
    EXPECT_FALSE(read.rows[0].periodic_armed) << "nothing is armed after a load";
    EXPECT_EQ(read.tx_status, "Ready");
    EXPECT_TRUE(read.dry_run);

    // Drawing a tab the workspaces show is no change; every Transmit state
    // counts, so a state for another tab is one, and so is an edit.
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    (void)loaded.transmit.tx_editor_states[1];
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    loaded.transmit.tx_editor_states[1].rows.push_back(row_with("x", 1, {}));
    EXPECT_TRUE(project_has_unsaved_changes(loaded));
    loaded.transmit.tx_editor_states[1].rows.clear();
    // The added row is gone and the state equals the loaded one again, so the project counts as
    // unchanged.
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    (void)loaded.transmit.tx_editor_states[5];
    // Reading the missing tab 5 by subscript creates its default state, which the check sees as an
    // addition.
    EXPECT_TRUE(project_has_unsaved_changes(loaded));

    const fs::path broken = root.path() / "broken.nrvfg";
    std::ofstream(broken) << R"({"hardware_type": "Simulator", "baudrate": 500000, "tx_editors": {"1": {"bus": 1}}})";
    load_project_into_app(loaded, broken);
    // The path and the row of the good project are both still there, so one unreadable tab is
    // enough to reject the file as a whole.
    EXPECT_EQ(loaded.project_path, path) << "nothing of the broken file applied";
    EXPECT_EQ(loaded.transmit.tx_editor_states.at(2).rows.size(), 1u);
    EXPECT_EQ(loaded.console_lines.back().text, "Failed to parse project file: missing field `id_text`");
}

}  // namespace
}  // namespace narvo
