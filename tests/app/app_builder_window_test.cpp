// The App Builder tab in the real window record, headless: the package
// buttons through the window's file dialogs, saving a package that reads back
// equal and opening one that replaces only the app; a project saved while its
// app ran, whose hardware actions wait for the user's Allow.

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/project_flow.hpp"
#include "app/steps/measurement.hpp"
#include "app_builder/package.hpp"
#include "platform/atomic_file.hpp"
#include "project/config.hpp"
#include "project/tab_record.hpp"
#include "support/gui_app_items.hpp"
#include "support/headless_window.hpp"
#include "support/scratch_folder.hpp"
#include "support/timer_repaints.hpp"
#include "support/window_app.hpp"
#include "views/app_builder/project_record.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

class AppBuilderWindow : public HeadlessWindowBase {
protected:
    template <typename Done>
    bool idle_until(Done done, std::chrono::milliseconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            idle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Presses a toolbar button as a user does in a pane narrower than the
    // toolbar: the toolbar scrolled to its end first.
    void press_package_button(const char* label) {
        ImGuiWindow* toolbar = active_window_named("gui_app_toolbar");
        ASSERT_NE(toolbar, nullptr);
        ImGui::SetScrollX(toolbar, toolbar->ScrollMax.x);
        idle();
        activate_in("gui_app_toolbar", label);
    }
    bool logged(std::string_view text) const {
        return std::ranges::any_of(app.gui_app.event_log, [&](const GuiAppLogEntry& entry) { return entry.message == text; });
    }
    bool sent(std::uint32_t id) const {
        const auto& list = app.measurement->store().frame_list;
        return std::ranges::any_of(list.copy_range(0, list.size()), [&](const CanFrame& f) { return f.id == id && !f.is_rx; });
    }
    bool console_has(std::string_view text) const {
        return std::ranges::any_of(app.console_lines, [&](const ConsoleEntry& line) { return line.text.find(text) != std::string::npos; });
    }
};

TEST_F(AppBuilderWindow, SavePackageThroughTheDialogReadsBackEqual) {
    const test::ScratchFolder dir;
    app.open_view_tab(TabKind::AppBuilder);
    idle();
    press_package_button("Save Package");
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "Panel"}));
    idle();
    idle();
    const auto read = read_app_package_file(dir.path() / "Panel.nrvapp");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->app.widgets, app.gui_app.widgets);
    EXPECT_EQ(read->app.blocks, app.gui_app.blocks);
    EXPECT_EQ(read->app.connections, app.gui_app.connections);
    EXPECT_TRUE(console_has("App package saved to"));
}

TEST_F(AppBuilderWindow, OpenPackageReplacesOnlyTheApp) {
    const test::ScratchFolder dir;
    GuiAppPackage package;
    package.title = "Other";
    package.app.title = "Other";
    package.app.widgets = {test::make_widget(1, "Only", GuiLabel{"x"})};
    package.app.blocks = {test::make_block(2, "S", GuiOnAppStart{})};
    package.app.connections.clear();
    HardwareChannelConfig input;
    input.logical_bus = 7;
    package.hardware_channels = {input};
    package.script_workspace = ScriptWorkspaceState{};
    ASSERT_TRUE(write_app_package_file(dir.path() / "other.nrvapp", package).has_value());
    ASSERT_TRUE(platform::write_file_atomically(dir.path() / "broken.nrvapp", "{").has_value());
    const auto hardware = app.hardware_channels;
    const std::size_t scripts = app.scripts.workspace.scripts.size();

    app.open_view_tab(TabKind::AppBuilder);
    idle();
    press_package_button("Open Package");
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "broken.nrvapp"}));
    idle();
    idle();
    EXPECT_TRUE(console_has("App package load failed: "));
    EXPECT_EQ(app.gui_app.title, "Engine Measurement Monitor") << "a broken package leaves the app as it was";

    press_package_button("Open Package");
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "other.nrvapp"}));
    idle();
    idle();
    EXPECT_EQ(app.gui_app.title, "Other");
    EXPECT_EQ(app.gui_app.widgets.size(), 1u);
    EXPECT_EQ(app.hardware_channels, hardware);
    EXPECT_EQ(app.scripts.workspace.scripts.size(), scripts);
}

// A pasted app that sets a label and sends 0x123 runs in Safe Preview with
// nothing sent and the refusal logged; once the Actions switch allows it, the
// same click sends the frame through the TX worker.
TEST_F(AppBuilderWindow, SafePreviewHoldsExternalActionsUntilApproved) {
    const test::ScratchFolder dir;
    test::use_one_simulated_input(app, dir.path() / "temp");
    app.open_view_tab(TabKind::AppBuilder);
    idle();
    app.gui_app.paste_text = R"(Here is the app:
```json
{"schema_version": 2, "title": "Sender",
 "widgets": [{"id": 1, "name": "Go", "kind": {"Button": {"label": "Go"}}, "position": [20.0, 60.0], "size": [160.0, 60.0]},
             {"id": 2, "name": "State", "kind": {"Label": {"text": "Idle"}}, "position": [220.0, 60.0], "size": [160.0, 60.0]}],
 "blocks": [{"id": 10, "name": "Click", "kind": {"OnWidgetClick": {"widget_id": 1}}},
            {"id": 11, "name": "Say", "kind": {"Set": {"config": {"target": "WidgetText", "widget_id": 2, "value": {"ConstantText": "Sent"}}}}},
            {"id": 12, "name": "Send", "kind": {"Action": {"action": {"SendFrame": {"bus": 1, "id": 291, "data": [1, 2]}}}}}],
 "connections": [{"from": 10, "to": 11}, {"from": 11, "to": 12}], "next_id": 13}
```)";
    activate_in("gui_app_toolbar", "Paste AI App");
    ASSERT_TRUE(app.gui_app.paste_window_open);
    activate_in("gui_paste_window", "Validate & Preview");
    ASSERT_EQ(app.gui_app.title, "Sender") << app.gui_app.paste_message.value_or("");
    EXPECT_TRUE(app.gui_app.is_preview);
    EXPECT_TRUE(app.gui_app.external_actions_disabled);
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    idle();

    const auto click_go = [&] {
        app.gui_app.pending_requests.push_back(GuiWidgetClickRequest{1});
        idle();
        idle();
    };
    click_go();
    EXPECT_EQ(std::get<GuiLabel>(app.gui_app.widgets[1].kind).text, "Idle") << "the flow is held back as a whole";
    EXPECT_TRUE(std::ranges::any_of(app.gui_app.event_log, [](const GuiAppLogEntry& entry) {
        return entry.message.starts_with("Safe Preview blocked");
    }));

    app.transmit.tx_editor_states[1];  // Transmit tab 1 reports what it sent
    activate_in("gui_app_toolbar", "##gui_actions");
    EXPECT_FALSE(app.gui_app.external_actions_disabled);
    EXPECT_EQ(app.gui_app.event_log.back().message, "External actions enabled.");
    click_go();
    EXPECT_EQ(std::get<GuiLabel>(app.gui_app.widgets[1].kind).text, "Sent");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.transmit.tx_editor_states[1].tx_status.find("0x123") == std::string::npos && std::chrono::steady_clock::now() < give_up)
        idle();
    EXPECT_NE(app.transmit.tx_editor_states[1].tx_status.find("TX 0x123 Ch 1"), std::string::npos)
        << app.transmit.tx_editor_states[1].tx_status;
    stop_measurement(app);
}

// A Timer block keeps an idle window drawing: no input, no measurement, the
// window's clock held still: while the timer runs every frame asks for the
// next within 25 ms, the label changes once the clock passes the period, and
// once the timer stopped no frame asks for one.
TEST_F(AppBuilderWindow, ARunningTimerKeepsTheIdleWindowDrawing) {
    GuiClock::time_point now = GuiClock::now();
    app.gui_app_driver.clock = [&] { return now; };
    app.gui_app = test::ticking_label_app(500);
    app.open_view_tab(TabKind::AppBuilder);
    idle();
    ASSERT_NO_FATAL_FAILURE(test::expect_timer_keeps_drawing(
        now, {0ms, 250ms, 249ms}, 2ms, window, [&] { frame({-100, -100}, false); }, app.gui_app));
}

// A project saved while its app ran in preview: a timer starts a measurement
// once and a frame trigger answers 0x100 with 0x321. On load Safe Preview
// holds the timer's flow back; once the user enables actions, the start waits
// for the prompt naming the input, and only Allow starts the measurement.
TEST_F(AppBuilderWindow, AProjectSavedRunningStartsNoHardwareUntilAllowed) {
    const test::ScratchFolder dir;
    GuiAppWorkspaceState document;
    document.is_preview = true;
    document.blocks = {test::make_block(100, "tick", GuiTimerBlock{50}),
                       test::make_block(101, "start", GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                       test::make_block(102, "once", GuiActionBlock{GuiTimerAction{100, GuiRunOperation::Stop}}),
                       test::make_block(103, "heard", GuiOnFrameReceived{1, 0x100}),
                       test::make_block(104, "answer", GuiActionBlock{GuiSendFrameAction{1, 0x321, {9}}})};
    document.connections = {{100, 101, GuiBranch::Always}, {101, 102, GuiBranch::Always}, {103, 104, GuiBranch::Always}};
    ProjectConfig project;
    store_tab_record(AppBuilderProjectRecord{document, std::nullopt}, project);
    const auto path = dir.path() / "running.nrvfg";
    ASSERT_TRUE(platform::write_file_atomically(path, project_config_to_text(project)).has_value());
    load_project_into_app(app, path);
    test::use_one_simulated_input(app, dir.path() / "temp");
    app.open_view_tab(TabKind::AppBuilder);
    ASSERT_TRUE(app.gui_app.is_preview);

    ASSERT_TRUE(idle_until([&] { return logged("Safe Preview blocked: Start measurement."); }, std::chrono::seconds(5)));
    EXPECT_FALSE(app.measurement_running);
    EXPECT_TRUE(app.dialogs.empty());

    activate_in("gui_app_toolbar", "##gui_actions");
    ASSERT_FALSE(app.gui_app.external_actions_disabled);
    const auto prompt = [&]() -> const ModalDialogs::MessageDialog* {
        auto* front = app.dialogs.front();
        return front != nullptr ? std::get_if<ModalDialogs::MessageDialog>(front) : nullptr;
    };
    ASSERT_TRUE(idle_until([&] { return prompt() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(prompt()->request.title, "Allow Hardware Access");
    EXPECT_EQ(prompt()->request.text, "This app starts a measurement on Simulator Ch 1 and may transmit. Allow?\n\nWaiting: Start measurement.");
    idle_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(app.measurement_running) << "nothing starts while the prompt waits";

    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Allow));
    idle();
    ASSERT_TRUE(app.measurement_running);
    EXPECT_TRUE(idle_until([&] { return sent(0x321); }, std::chrono::seconds(10)));
    stop_measurement(app);
}

}  // namespace
}  // namespace narvo
