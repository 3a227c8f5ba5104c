// The App Package runner on the simulator input (0x100 on bus 1 every 10 ms),
// driven frame by frame through its real update with Dear ImGui headless:
// an app that counts frames and answers through the TX worker, the demo app
// with the built-in scripts started by a click on its button, both again under
// Safe Preview, a package that starts a measurement and sends on its own
// waiting for the user's Allow, an armed timer script whose sends reach its
// status frame by frame, and a package file loaded with and without its
// environment.

#include <array>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/package_runner.hpp"
#include "app_builder/document_json.hpp"
#include "app_builder/package.hpp"
#include "app_builder/values.hpp"
#include "cli/app_runner.hpp"
#include "dbc/multiplexed_dbc.hpp"
#include "dbc/sample_dbc.hpp"
#include "platform/atomic_file.hpp"
#include "script/controls.hpp"
#include "support/gui_app_items.hpp"
#include "support/headless_gui.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/timer_repaints.hpp"
#include "support/window_app.hpp"
#include "views/app_builder/runtime_layout.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLabel = 10;
constexpr std::uint64_t kGauge = 11;
constexpr std::uint64_t kCounter = 101;

GuiWidget widget(std::uint64_t id, GuiWidgetKind kind, GuiVec2 position) {
    GuiWidget w;
    w.id = id;
    w.name = fmt::format("w{}", id);
    w.kind = std::move(kind);
    w.position = position;
    w.size = {160, 60};
    return w;
}

GuiBlock block(std::uint64_t id, GuiBlockKind kind) { return GuiBlock{id, fmt::format("b{}", id), std::move(kind), {0, 0}, {120, 40}, true}; }

// Counts the 0x100 frames of bus 1 in a Variable; at 20 it sets the label and sends 0x321 [20].
GuiAppWorkspaceState counting_app() {
    GuiAppWorkspaceState app;
    app.widgets.push_back(widget(kLabel, GuiLabel{"waiting"}, {0, 0}));
    GuiWidget gauge = widget(kGauge, GuiGauge{"Last count", 0.0, 0.0, 100.0}, {200, 0});
    gauge.binding = GuiWidgetBinding{1, 0x321, "Count", GuiSignalSnapshot{{0, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, "Count", ""}};
    app.widgets.push_back(gauge);
    GuiVariableBlock counter{"count", GuiVariableFormula{GuiVariableRef{kCounter}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 1.0}};
    const GuiCondition at_twenty{std::nullopt, GuiValueSource{GuiVariableRef{kCounter}}, GuiCompareOp::Equal, GuiValueSource{20.0}, 0.0};
    app.blocks = {block(100, GuiOnFrameReceived{1, 0x100}), block(kCounter, counter),
                  block(102, GuiConditionBlock{"twenty?", at_twenty}),
                  block(103, GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, kLabel, GuiValueSource{std::string("twenty frames")}, GuiStatusState::Idle}}),
                  block(104, GuiActionBlock{GuiSendFrameAction{1, 0x321, {20}}})};
    app.connections = {{100, kCounter, GuiBranch::Always}, {kCounter, 102, GuiBranch::Always}, {102, 103, GuiBranch::True},
                       {103, 104, GuiBranch::Always}};
    app.next_id = 200;
    app.rebuild_frame_triggers();
    return app;
}

class PackageRunner : public HeadlessGuiBase {
protected:
    void SetUp() override {
        HeadlessGuiBase::SetUp();
        test::use_one_simulated_input(app, root.path());
    }
    void TearDown() override {
        if (runner) runner->on_exit();
        HeadlessGuiBase::TearDown();
    }
    void draw() override { runner->update(window); }

    void run(GuiAppWorkspaceState document) {
        app.gui_app = std::move(document);
        runner.emplace(app);
    }
    // The screen centre of a widget, as the runner lays the app out in the 1200 x 800 display.
    ImVec2 centre_of(std::uint64_t id) const {
        const auto& widgets = app.gui_app.widgets;
        const auto bounds = gui_app_bounds(widgets);
        const GuiVec2 origin = gui_app_origin({0, 0}, {1200, 800}, gui_app_content_size(bounds), bounds);
        for (const GuiWidget& w : widgets) {
            if (w.id != id) continue;
            const GuiRect r = clamped_gui_widget_rect(w);
            return ImVec2(origin[0] + (r.min_x + r.max_x) / 2, origin[1] + (r.min_y + r.max_y) / 2);
        }
        return ImVec2(-100, -100);
    }
    std::vector<CanFrame> listed(std::uint32_t id, bool rx) {
        const auto& list = app.measurement->store().frame_list;
        std::vector<CanFrame> out;
        for (const CanFrame& f : list.copy_range(0, list.size())) {
            if (f.id == id && f.is_rx == rx) out.push_back(f);
        }
        return out;
    }
    bool logged(std::string_view text) const {
        const auto& log = app.gui_app.event_log;
        return std::any_of(log.begin(), log.end(), [&](const GuiAppLogEntry& e) { return e.message == text; });
    }
    // The prompt for the app's actions that wait for consent, when it is the dialog shown.
    const ModalDialogs::MessageDialog* consent_prompt() {
        auto* front = app.dialogs.front();
        const auto* message = front != nullptr ? std::get_if<ModalDialogs::MessageDialog>(front) : nullptr;
        return message != nullptr && message->request.title == "Allow Hardware Access" ? message : nullptr;
    }
    // Answers the prompt once it is up, as a click on its button, and draws the frame that takes the answer.
    bool answer_consent(DialogAnswer answer) {
        if (!frames_until([&] { return consent_prompt() != nullptr; }, 5s)) return false;
        app.dialogs.answer_message(answer);
        frame({-100, -100}, false);
        return true;
    }
    const GuiWidget& widget_of(std::uint64_t id) const {
        return *std::find_if(app.gui_app.widgets.begin(), app.gui_app.widgets.end(), [&](const GuiWidget& w) { return w.id == id; });
    }
    const GuiWidgetKind& kind_of(std::uint64_t id) const { return widget_of(id).kind; }

    testing::TempDir root;
    AnalyzerApp app;
    NullWindow window;
    std::optional<AppPackageRunner> runner;
};

TEST_F(PackageRunner, CountsFramesAndAnswersThroughTheTxWorker) {
    run(counting_app());
    (void)app.transmit.tx_editor_states[1];  // Transmit tab 1 shows the worker's reports
    frame({-100, -100}, false);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ASSERT_TRUE(answer_consent(DialogAnswer::Allow));
    ASSERT_TRUE(frames_until([&] { return !listed(0x321, false).empty(); }, 10s));
    // The gauge bound to 0x321 shows the frame the app sent, as the frame list holds it.
    ASSERT_TRUE(frames_until([&] { return std::get<GuiGauge>(kind_of(kGauge)).value == 20.0; }, 5s));
    stop_measurement(app);

    EXPECT_EQ(std::get<GuiLabel>(kind_of(kLabel)).text, "twenty frames");
    EXPECT_GE(app.gui_app.variable_values.at(kCounter), 20.0);
    const auto answers = listed(0x321, false);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data_hex(), "14");
    EXPECT_EQ(answers[0].bus, 1u);
    // The frame the app sent starts nothing: it is not a received frame.
    EXPECT_TRUE(logged("TX requested: Ch 1 0x321"));
    // The TX worker reported the frame transmitted to Transmit tab 1, the tab the App Builder sends for.
    ASSERT_TRUE(app.transmit.tx_editor_states.contains(1));
    EXPECT_EQ(app.transmit.tx_editor_states.at(1).tx_status, "TX 0x321 Ch 1 [14]");
}

TEST_F(PackageRunner, DemoStartsOnItsButtonAndFillsTheTableFromTheScripts) {
    run(GuiAppWorkspaceState::make_default());
    frame({-100, -100}, false);
    EXPECT_TRUE(logged("Widget 3 text updated."));  // the start blocks ran on the first frame
    EXPECT_FALSE(app.measurement_running);
    click(centre_of(1));
    ASSERT_TRUE(answer_consent(DialogAnswer::Allow));
    ASSERT_TRUE(app.measurement_running);
    EXPECT_EQ(std::get<GuiLabel>(kind_of(3)).text, "Running");
    ASSERT_TRUE(frames_until([&] { return std::get<GuiResultTable>(kind_of(5)).rows.size() >= 10; }, 10s));
    ASSERT_TRUE(frames_until([&] {
        const auto& rows = std::get<GuiResultTable>(kind_of(5)).rows;
        return std::all_of(rows.begin(), rows.begin() + 10, [](const auto& row) { return row.size() == 4 && row[3] == "OK"; });
    }, 5s));
    const auto& rows = std::get<GuiResultTable>(kind_of(5)).rows;
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(rows[i][0], std::to_string(i + 1)) << i;
    // The gauge follows the simulator's engine speed.
    EXPECT_NE(std::get<GuiGauge>(kind_of(4)).value, 0.0);
    click(centre_of(2));
    EXPECT_FALSE(app.measurement_running);
    EXPECT_EQ(std::get<GuiLabel>(kind_of(3)).text, "Stopped");
}

TEST_F(PackageRunner, SafePreviewBlocksTheSameFlows) {
    GuiAppWorkspaceState demo = GuiAppWorkspaceState::make_default();
    demo.external_actions_disabled = true;
    run(std::move(demo));
    frame({-100, -100}, false);
    click(centre_of(1));
    EXPECT_FALSE(app.measurement_running);
    EXPECT_TRUE(logged("Safe Preview blocked: Start measurement."));
    EXPECT_TRUE(logged("Click 'Approve Actions' to allow this flow, then try again."));
    EXPECT_EQ(std::get<GuiLabel>(kind_of(3)).text, "Stopped");
    EXPECT_FALSE(app.scripts.workspace.scripts[1].running);

    GuiAppWorkspaceState counting = counting_app();
    counting.external_actions_disabled = true;
    counting.is_preview = true;
    app.gui_app = std::move(counting);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    frames_until([&] { return app.gui_app.event_log.size() > 400; }, 3s);
    stop_measurement(app);
    EXPECT_TRUE(listed(0x321, false).empty());
    EXPECT_EQ(std::get<GuiLabel>(kind_of(kLabel)).text, "waiting");
    EXPECT_TRUE(logged("Safe Preview blocked: Transmit CAN frame on Bus 1, ID 0x321."));
}

// An armed timer script sending every 10 ms on the runner's own walk: the
// worker's reports of its sends reach the script's status in the frame they
// arrive, and no report is left waiting in a queue after any frame.
TEST_F(PackageRunner, ATimerScriptsReportsReachItsStatusAndNothingAccumulates) {
    ScriptItem item;
    item.name = "pinger";
    item.sections_known = true;
    item.source_timer = "on timer 10ms {\n  send_message(0x322, [1]);\n}";
    app.scripts.workspace.scripts.push_back(item);
    app.scripts.workspace.sources_dirty = true;
    arm_script(app.scripts.workspace, app.scripts.workspace.scripts.size() - 1);
    ASSERT_EQ(app.scripts.workspace.status_text, "pinger armed.");
    run(GuiAppWorkspaceState{});
    frame({-100, -100}, false);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    std::size_t frames = 0;
    std::size_t frames_with_reports = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((frames < 300 || listed(0x322, false).size() < 50) && std::chrono::steady_clock::now() < deadline) {
        app.scripts.workspace.status_text.clear();
        frame({-100, -100}, false);
        ++frames;
        if (!app.scripts.workspace.status_text.empty()) {
            ++frames_with_reports;
            EXPECT_EQ(app.scripts.workspace.status_text, "pinger timer TX completed.") << "frame " << frames;
        }
        ASSERT_TRUE(app.scripts.timer_tx_reports.empty()) << app.scripts.timer_tx_reports.size() << " after frame " << frames;
        ASSERT_TRUE(app.log_stream.worker_reports.empty()) << app.log_stream.worker_reports.size() << " after frame " << frames;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(frames, 300u);
    EXPECT_GE(listed(0x322, false).size(), 50u);
    EXPECT_GE(frames_with_reports, 25u) << "a frame takes the reports of the sends since the one before";
}

// The runner's timers run while its window is idle, as the App Builder
// tab's do: a repaint within 25 ms while one runs, none once it stopped.
TEST_F(PackageRunner, ARunningTimerKeepsTheIdleWindowDrawing) {
    GuiClock::time_point now = GuiClock::now();
    app.gui_app_driver.clock = [&] { return now; };
    run(test::ticking_label_app(500));
    ASSERT_NO_FATAL_FAILURE(
        test::expect_timer_keeps_drawing(now, {0ms, 499ms}, 1ms, window, [&] { frame({-100, -100}, false); }, app.gui_app));
    EXPECT_FALSE(app.measurement_running);
}

TEST_F(PackageRunner, TheStartIsQueuedOnceOnTheFirstFrame) {
    GuiAppWorkspaceState app_doc;
    app_doc.widgets.push_back(widget(kLabel, GuiLabel{"0"}, {0, 0}));
    GuiVariableBlock starts{"starts", GuiVariableFormula{GuiVariableRef{kCounter}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 1.0}};
    app_doc.blocks = {block(100, GuiOnAppStart{}), block(kCounter, starts)};
    app_doc.connections = {{100, kCounter, GuiBranch::Always}};
    run(std::move(app_doc));
    for (int i = 0; i < 5; ++i) frame({-100, -100}, false);
    EXPECT_EQ(app.gui_app.variable_values.at(kCounter), 1.0);
    EXPECT_FALSE(app.measurement_running);
}

// A package saved where the DBC was loaded, or packed on the command line from
// a project that names its DBC, run where the DBC is not, or where a revised
// DBC knows the message but not the signals' names: the widgets read their
// signals from the snapshots the package stored. The app sends 0x321
// [01 11] (Low 17) at the fifth 0x100 frame, and [02 22] (High 34) once the
// Low gauge shows 17: the gauge keeps 17, as the graph would, rather than
// reading High's byte from the frames of the other branch.
class PackageRunnerMultiplexed : public PackageRunner {
protected:
    enum class Packed { ByTheWindow, ByTheWindowRunWithARevisedDbc, OnTheCommandLine };
    void run_saved_package(Packed packed) {
        const bool revised_dbc = packed == Packed::ByTheWindowRunWithARevisedDbc;
        constexpr std::uint64_t kHigh = 12;
        constexpr std::uint64_t kGhost = 13;
        GuiAppWorkspaceState document;
        GuiWidget low = widget(kGauge, GuiGauge{"Low", 0.0, 0.0, 100.0}, {0, 0});
        low.binding = GuiWidgetBinding{1, 0x321, "Low", std::nullopt};
        GuiWidget high = widget(kHigh, GuiMetric{"High", 0.0, ""}, {200, 0});
        high.binding = GuiWidgetBinding{1, 0x321, "High", std::nullopt};
        // Bound to a message no DBC of the project has, without a snapshot.
        GuiWidget ghost = widget(kGhost, GuiMetric{"Ghost", 143.0, ""}, {400, 0});
        ghost.binding = GuiWidgetBinding{2, 0x322, "Ghost", std::nullopt};
        document.widgets = {low, high, ghost};
        GuiVariableBlock counter{"count", GuiVariableFormula{GuiVariableRef{kCounter}, {GuiFormulaStep{GuiFormulaOp::Add, 1.0}}, 1.0}};
        const GuiCondition at_five{std::nullopt, GuiValueSource{GuiVariableRef{kCounter}}, GuiCompareOp::Equal, GuiValueSource{5.0}, 0.0};
        const GuiCondition low_shown{std::nullopt, GuiValueSource{GuiWidgetRef{kGauge}}, GuiCompareOp::Equal, GuiValueSource{17.0}, 0.0};
        document.blocks = {block(100, GuiOnFrameReceived{1, 0x100}), block(kCounter, counter),
                           block(102, GuiConditionBlock{"fifth?", at_five}), block(103, GuiActionBlock{GuiSendFrameAction{1, 0x321, {1, 0x11}}}),
                           block(104, GuiConditionBlock{"low shown?", low_shown}),
                           block(105, GuiActionBlock{GuiSendFrameAction{1, 0x321, {2, 0x22}}})};
        document.connections = {{100, kCounter, GuiBranch::Always}, {kCounter, 102, GuiBranch::Always}, {102, 103, GuiBranch::True},
                                {kCounter, 104, GuiBranch::Always}, {104, 105, GuiBranch::True}};
        document.next_id = 200;
        const auto path = root.path() / "mux.nrvapp";
        if (packed == Packed::OnTheCommandLine) {
            // The project names the DBC of bus 1 beside it and one of bus 2 that is not there.
            std::ofstream(root.path() / "mux.dbc") << test_support::kMultiplexedDbc;
            const auto project = root.path() / "mux.nrvfg";
            std::ofstream(project) << R"({"hardware_type": "Simulator", "baudrate": 500000, "dbc_paths": {"1": "mux.dbc", "2": "gone.dbc"}, "gui_app": )"
                                   << serialize_gui_app_text(document) << "}";
            const auto exported = export_app_package(project.string(), path.string());
            ASSERT_TRUE(exported.has_value()) << exported.error();
            const auto read = read_app_package_file(path);
            ASSERT_TRUE(read.has_value()) << read.error();
            for (const auto& [index, branch] : {std::pair{0, 1u}, std::pair{1, 2u}}) {
                const auto& snapshot = read->app.widgets[static_cast<std::size_t>(index)].binding.signal_snapshot;
                ASSERT_TRUE(snapshot.has_value()) << index;
                ASSERT_EQ(snapshot->multiplexors.size(), 1u) << index;
                EXPECT_EQ(snapshot->multiplexors[0].start_bit, 0u);
                EXPECT_EQ(snapshot->multiplexors[0].values, (std::vector<std::array<std::uint64_t, 2>>{{branch, branch}})) << index;
            }
            EXPECT_FALSE(read->app.widgets[2].binding.signal_snapshot.has_value());
        } else {
            const DbcDatabaseMap dbcs{
                {1, std::make_shared<const DbcDatabase>(test_support::database_from_text(test_support::kMultiplexedDbc, root.path() / "mux.dbc"))}};
            ASSERT_TRUE(write_app_package_file(path, make_app_package(std::move(document), {}, dbcs)).has_value());
        }

        const char* where = revised_dbc ? "with the revised DBC" : "without a DBC";
        ASSERT_TRUE(apply_app_package_hardware(app, path, false).has_value());
        ASSERT_TRUE(app.buses.databases().empty());
        if (revised_dbc) {
            app.buses.set_database(1, std::make_shared<const DbcDatabase>(
                                          test_support::database_from_text(test_support::kRenamedMultiplexedDbc, root.path() / "revised.dbc")));
        }
        runner.emplace(app);
        frame({-100, -100}, false);
        // Before a frame was decoded for them the bound widgets show no stored value.
        for (const std::uint64_t id : {kGauge, kHigh, kGhost}) EXPECT_TRUE(gui_value_withheld(widget_of(id))) << id;
        start_measurement(app);
        ASSERT_TRUE(app.measurement_running) << where;
        ASSERT_TRUE(answer_consent(DialogAnswer::Allow)) << where;
        ASSERT_TRUE(frames_until([&] { return std::get<GuiMetric>(kind_of(kHigh)).value == 34.0; }, 10s))
            << where << ": the app sent " << listed(0x321, false).size() << " frames of 0x321";
        frames_until([] { return false; }, 200ms);
        stop_measurement(app);
        EXPECT_EQ(std::get<GuiGauge>(kind_of(kGauge)).value, 17.0) << where;
        EXPECT_EQ(listed(0x321, false).front().data_hex(), "01 11") << where;
        EXPECT_FALSE(gui_value_withheld(widget_of(kGauge))) << where;
        EXPECT_FALSE(gui_value_withheld(widget_of(kHigh))) << where;
        // Nothing decodes the ghost: it shows a dash, hovered with the signal it lacks.
        EXPECT_TRUE(gui_value_withheld(widget_of(kGhost))) << where;
        ASSERT_TRUE(widget_of(kGhost).undecodable.has_value()) << where;
        EXPECT_NE(widget_of(kGhost).undecodable->find("Ghost of Ch 2 0x322"), std::string::npos) << *widget_of(kGhost).undecodable;
        EXPECT_FALSE(widget_of(kGauge).undecodable.has_value()) << where;
    }
};

TEST_F(PackageRunnerMultiplexed, ASnapshotWithoutItsDbcReadsOnlyItsOwnBranch) { run_saved_package(Packed::ByTheWindow); }

TEST_F(PackageRunnerMultiplexed, ASnapshotWhoseSignalARevisedDbcRenamedReadsOnlyItsOwnBranch) {
    run_saved_package(Packed::ByTheWindowRunWithARevisedDbc);
}

TEST_F(PackageRunnerMultiplexed, APackageFromTheCommandLineCarriesTheSnapshotsOfTheProjectsDbc) {
    run_saved_package(Packed::OnTheCommandLine);
}

// A package file whose start opens its own input and whose frame trigger
// answers 0x100 with 0x321: nothing is measured or sent while the prompt
// naming the input waits. Allow starts both; Cancel drops the start with a
// console line, and the frames a measurement the user starts brings send nothing.
TEST_F(PackageRunner, APackageStartsNoHardwareUntilAllowed) {
    for (const DialogAnswer answer : {DialogAnswer::Allow, DialogAnswer::Cancel}) {
        const char* name = answer == DialogAnswer::Allow ? "allow" : "cancel";
        GuiAppWorkspaceState document;
        document.blocks = {block(100, GuiOnAppStart{}), block(101, GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                           block(102, GuiOnFrameReceived{1, 0x100}), block(103, GuiActionBlock{GuiSendFrameAction{1, 0x321, {7}}})};
        document.connections = {{100, 101, GuiBranch::Always}, {102, 103, GuiBranch::Always}};
        GuiAppEnvironment environment;
        HardwareChannelConfig input;
        input.name = "Engine";
        environment.hardware_channels = {input};
        const auto path = root.path() / fmt::format("{}.nrvapp", name);
        ASSERT_TRUE(write_app_package_file(path, make_app_package(document, std::move(environment), {})).has_value());
        ASSERT_TRUE(apply_app_package_hardware(app, path, true).has_value());
        runner.emplace(app);

        ASSERT_TRUE(frames_until([&] { return consent_prompt() != nullptr; }, 5s)) << name;
        EXPECT_EQ(consent_prompt()->request.text,
                  "This app starts a measurement on Simulator Ch 1 (Engine) and may transmit. Allow?\n\nWaiting: Start measurement.");
        frames_until([] { return false; }, 300ms);
        EXPECT_FALSE(app.measurement_running) << name;
        EXPECT_TRUE(logged("Waiting for approval: Start measurement.")) << name;
        ASSERT_TRUE(answer_consent(answer));
        if (answer == DialogAnswer::Allow) {
            EXPECT_TRUE(app.measurement_running);
            ASSERT_TRUE(frames_until([&] { return !listed(0x321, false).empty(); }, 10s));
            EXPECT_EQ(listed(0x321, false).front().data_hex(), "07");
        } else {
            EXPECT_FALSE(app.measurement_running);
            EXPECT_EQ(app.console_lines.back().text,
                      "App Builder: hardware actions not allowed; dropped 1 waiting action(s): Start measurement.");
            start_measurement(app);
            ASSERT_TRUE(app.measurement_running);
            // A received 0x100 asks for the frame; it is dropped.
            EXPECT_TRUE(frames_until([&] { return logged("Not allowed: Transmit CAN frame on Bus 1, ID 0x321."); }, 5s));
            frames_until([] { return false; }, 300ms);
            EXPECT_TRUE(listed(0x321, false).empty());
            EXPECT_EQ(app.dialogs.front(), nullptr) << "one prompt, answered once";
        }
        stop_measurement(app);
        runner->on_exit();
        runner.reset();
    }
}

// Loading a package file into the window record.
class PackageLoad : public ::testing::Test {
protected:
    std::filesystem::path write(const GuiAppPackage& package, const std::string& name = "panel.nrvapp") {
        const auto path = root.path() / name;
        EXPECT_TRUE(write_app_package_file(path, package).has_value());
        return path;
    }
    GuiAppPackage package_with_environment() {
        GuiAppEnvironment environment;
        HardwareChannelConfig input;
        input.logical_bus = 3;
        input.name = "old";
        environment.hardware_channels = {input};
        environment.channel_aliases = {{3, "Chassis"}};
        environment.log_storage_settings.temp_directory = "/somewhere/else";
        environment.log_storage_settings.ram_frame_limit = 12345;
        ScriptWorkspaceState scripts = ScriptWorkspaceState::make_default();
        for (ScriptItem& script : scripts.scripts) script.running = true;
        environment.script_workspace = std::move(scripts);
        GuiAppPackage package = make_app_package(counting_app(), std::move(environment), {});
        // A package written by hand may hold armed scripts.
        for (ScriptItem& script : package.script_workspace->scripts) script.running = true;
        return package;
    }
    testing::TempDir root;
    AnalyzerApp app;
};

TEST_F(PackageLoad, WithItsEnvironmentTheScriptsArriveDisarmedAndTheTempFolderStays) {
    app.log_storage_settings.temp_directory = (root.path() / "mine").string();
    const auto path = write(package_with_environment());
    ASSERT_TRUE(apply_app_package_hardware(app, path, true).has_value());
    EXPECT_EQ(app.gui_app.blocks, counting_app().blocks);
    ASSERT_EQ(app.hardware_channels.size(), 1u);
    EXPECT_EQ(app.hardware_channels[0].logical_bus, 3u);
    EXPECT_EQ(app.hardware_channels[0].name, "Chassis");
    EXPECT_EQ(app.log_storage_settings.temp_directory, (root.path() / "mine").string());
    EXPECT_EQ(app.log_storage_settings.ram_frame_limit, 12345u);
    for (const ScriptItem& script : app.scripts.workspace.scripts) EXPECT_FALSE(script.running) << script.name;
    ASSERT_FALSE(app.gui_app.event_log.empty());
    EXPECT_EQ(app.gui_app.event_log.back().message, "App package loaded: " + path.string());
    EXPECT_EQ(app.gui_app.frame_trigger_index.size(), 1u);
    EXPECT_EQ(app.console_lines.back().text, "App package loaded: " + path.string());
}

// A bus alias names every input of its bus, the disabled ones too.
TEST_F(PackageLoad, TheAliasesNameDisabledInputsToo) {
    GuiAppEnvironment environment;
    HardwareChannelConfig off;
    off.enabled = false;
    off.logical_bus = 3;
    off.name = "spare";
    HardwareChannelConfig other = off;
    other.logical_bus = 1;
    other.name = "body";
    environment.hardware_channels = {off, other};
    environment.channel_aliases = {{3, "Chassis"}};
    const auto path = write(make_app_package(counting_app(), std::move(environment), {}));
    ASSERT_TRUE(apply_app_package_hardware(app, path, true).has_value());
    ASSERT_EQ(app.hardware_channels.size(), 2u);
    EXPECT_EQ(app.hardware_channels[0].name, "Chassis");
    EXPECT_FALSE(app.hardware_channels[0].enabled);
    EXPECT_EQ(app.hardware_channels[1].name, "body");
}

TEST_F(PackageLoad, WithoutHardwareTheInputsStayAndTheLogSaysSo) {
    HardwareChannelConfig mine;
    mine.logical_bus = 2;
    app.hardware_channels = {mine};
    GuiAppPackage package;
    package.app = counting_app();
    const auto path = write(package);
    ASSERT_TRUE(apply_app_package_hardware(app, path, true).has_value());
    ASSERT_EQ(app.hardware_channels.size(), 1u);
    EXPECT_EQ(app.hardware_channels[0].logical_bus, 2u);
    ASSERT_EQ(app.gui_app.event_log.size(), 2u);
    EXPECT_EQ(app.gui_app.event_log[0].message,
              "This app package has no saved hardware settings. Re-save the package from Narvo to embed the current hardware setup.");
}

TEST_F(PackageLoad, BadFilesChangeNothing) {
    const auto before = app.gui_app.widgets;
    const auto bad = root.path() / "bad.nrvapp";
    ASSERT_TRUE(platform::write_file_atomically(bad, "{\"app\": [1,").has_value());
    const std::filesystem::path folder = root.path() / "folder.nrvapp";
    std::filesystem::create_directory(folder);
    for (const auto& path : {bad, folder, root.path() / "missing.nrvapp"}) {
        const auto loaded = apply_app_package_hardware(app, path, true);
        ASSERT_FALSE(loaded.has_value()) << path;
        EXPECT_NE(loaded.error().find(path.string()), std::string::npos) << loaded.error();
    }
    EXPECT_NE(apply_app_package_hardware(app, bad, true).error().find("line 1 column"), std::string::npos);
    EXPECT_EQ(app.gui_app.widgets, before);
}

}  // namespace
}  // namespace narvo
