// The window's transmission end to end: a Transmit tab's send and an armed
// periodic row go through the TX worker onto a simulator input and come back
// into the frame list; the tabs' states travel with the project file.

#include "transmit/live_link.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/measurement.hpp"
#include "app/project_flow.hpp"
#include "hardware/discovery/devices.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds an unarmed row; a test that wants periodic sending sets the mode and the armed flag
// itself. The dlc is taken before the bytes are moved away, since the moved-from vector no longer
// has a reliable size.
TxMessageRow row_with(std::string name, std::uint32_t id, std::vector<std::string> bytes) {
    TxMessageRow row;
    row.name = std::move(name);
    row.id = id;
    row.dlc = bytes.size();
    row.data_bytes = std::move(bytes);
    return row;
}

class TransmitWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        test::use_one_simulated_input(app, root.path());
    }
    // A failed ASSERT leaves a test early with the measurement still running, so it is stopped
    // here before the base fixture is torn down.
    void TearDown() override {
        if (app.measurement_running) stop_measurement(app);
        HeadlessWindowBase::TearDown();
    }
    // Keeps drawing window frames for the given time, with a short sleep between them so the loop
    // doesn't spin. The steady clock keeps the duration independent of changes to the system time.
    void run_frames(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            frame({-100, -100}, false);
            std::this_thread::sleep_for(5ms);
        }
    }
    // Returns copies of the matching frames in list order, which the tests rely on when they
    // compare neighbours.
    std::vector<CanFrame> listed(std::uint32_t id) {
        const auto& list = app.measurement->store().frame_list;
        std::vector<CanFrame> out;
        for (const CanFrame& frame : list.copy_range(0, list.size())) {
            if (frame.id == id) out.push_back(frame);
        }
        return out;
    }
    bool console_has(std::string_view text) const {
        for (const auto& line : app.console_lines) {
            if (line.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    testing::TempDir root;
};

// Row 0 is sent once by request and row 1 repeatedly by the schedule, so both ways through the
// worker are covered in one measurement.
TEST_F(TransmitWindow, SendsGoThroughTheWorkerAndComeBackIntoTheFrameList) {
    auto& tab = app.transmit.tx_editor_states[1];
    tab.rows = {row_with("Manual", 0x321, {"01", "02"}), row_with("Periodic", 0x7A, {"FE"})};
    tab.rows[1].mode = TxMode::Periodic;
    tab.rows[1].period_ms = 10;
    tab.rows[1].auto_increment_bytes = {true};
    tab.rows[1].periodic_armed = true;
    tab.selected_row = 0;
    tab.load_row(0);

    // Before the measurement: refused, nothing queued.
    app.transmit.pending_tx_send = 1;
    frame({-100, -100}, false);
    EXPECT_EQ(tab.tx_status, "No active hardware input is mapped to Bus 1.");

    // Starting the measurement brings up the worker that the next send needs; stopping it removes
    // the worker and empties the schedule's fingerprint.
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ASSERT_TRUE(app.transmit.side.worker.has_value());
    app.transmit.pending_tx_send = 1;
    run_frames(300ms);
    stop_measurement(app);
    EXPECT_FALSE(app.transmit.side.worker.has_value());
    EXPECT_TRUE(app.transmit.side.periodic_tx_fingerprint.empty());

    const auto manual = listed(0x321);
    // Exactly one frame shows that the request refused before the start wasn't kept and sent
    // later.
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_FALSE(manual[0].is_rx);
    EXPECT_EQ(manual[0].bus, 1u);
    EXPECT_EQ(manual[0].data_hex(), "01 02");
    const auto periodic = listed(0x7A);
    // 300 ms at a 10 ms period leave room for about thirty sends; asking for ten allows for a slow
    // machine.
    ASSERT_GE(periodic.size(), 10u);
    for (std::size_t i = 1; i < periodic.size(); ++i) {
        // The cast brings the sum back to a byte: after 0xFE and 0xFF the next value is 256, which
        // becomes 0x00 as in the sent frame.
        EXPECT_EQ(periodic[i].data()[0], static_cast<std::uint8_t>(periodic[i - 1].data()[0] + 1)) << "marked byte grows";
        EXPECT_GT(periodic[i].timestamp_us, periodic[i - 1].timestamp_us);
    }
    EXPECT_EQ(periodic[0].data()[0], 0xFE);
    EXPECT_FALSE(console_has("Error"));
}

TEST_F(TransmitWindow, AnArmedRowWithoutAnIdentifierIsNotSentAndTheTabSaysWhy) {
    auto& tab = app.transmit.tx_editor_states[3];
    tab.rows = {row_with("New", 0x100, {"00"})};
    // The row keeps a number in its id field, but with this flag off it counts as having no
    // identifier and is left out of the schedule.
    tab.rows[0].id_set = false;
    tab.rows[0].mode = TxMode::Periodic;
    tab.rows[0].periodic_armed = true;
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    run_frames(100ms);
    stop_measurement(app);
    EXPECT_TRUE(listed(0).empty()) << "no identifier-0 flood";
    EXPECT_EQ(tab.tx_status, "Periodic TX: not sending row 1 (the row has no identifier).");
}

class TransmitProject : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        // Points the configuration directory into the test's temporary folder, so the user's own
        // settings are neither read nor changed.
        config_home_.emplace("XDG_CONFIG_HOME", (root.path() / "config").string());
    }
    // The override is dropped before the base fixture is torn down, the reverse of the order in
    // SetUp.
    void TearDown() override {
        config_home_.reset();
        HeadlessWindowBase::TearDown();
    }
    testing::TempDir root;
    std::optional<test::ScopedEnv> config_home_;
};

// Saves one app's states and loads them into a second one, then checks what survives, what counts
// as an unsaved change, and that a failed load leaves the loaded project as it was.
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
    // The row was armed when saved. Loading clears that, so opening a project can't start periodic
    // sending by itself.
    EXPECT_FALSE(read.rows[0].periodic_armed) << "nothing is armed after a load";
    EXPECT_EQ(read.tx_status, "Ready");
    EXPECT_TRUE(read.dry_run);

    // Drawing a tab the workspaces show is no change; every Transmit state
    // counts, so a state for another tab is one, and so is an edit.
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    (void)loaded.transmit.tx_editor_states[1];
    // Tab 1 already has a state, so the subscript only looks it up and adds nothing.
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    loaded.transmit.tx_editor_states[1].rows.push_back(row_with("x", 1, {}));
    EXPECT_TRUE(project_has_unsaved_changes(loaded));
    loaded.transmit.tx_editor_states[1].rows.clear();
    // Removing the row again makes the project unchanged, so the check compares contents and
    // doesn't just remember that an edit happened.
    EXPECT_FALSE(project_has_unsaved_changes(loaded));
    (void)loaded.transmit.tx_editor_states[5];
    // Tab 5 had no state, so here the subscript inserts a default one, and that alone counts as a
    // change.
    EXPECT_TRUE(project_has_unsaved_changes(loaded));

    const fs::path broken = root.path() / "broken.nrvfg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded. Tab 1's entry has a bus but no `id_text`, which is the field the error names.
    std::ofstream(broken) << R"({"hardware_type": "Simulator", "baudrate": 500000, "tx_editors": {"1": {"bus": 1}}})";
    load_project_into_app(loaded, broken);
    EXPECT_EQ(loaded.project_path, path) << "nothing of the broken file applied";
    // Tab 2 still has the row from the good project, so the file is parsed in full before the
    // app's state is replaced.
    EXPECT_EQ(loaded.transmit.tx_editor_states.at(2).rows.size(), 1u);
    EXPECT_EQ(loaded.console_lines.back().text, "Failed to parse project file: missing field `id_text`");
}

}  // namespace
}  // namespace narvo
