// The App Package runner in the real window on a virtual X display of its own:
// a package whose start opens its own simulated input and whose frame trigger
// answers 0x100 with 0x321 shows the prompt naming that input, and nothing is
// measured or sent until the user clicks Allow through the X server. The
// prompt's screen is kept for a look (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/package_runner.hpp"
#include "app/window/glfw_window.hpp"
#include "app_builder/package.hpp"
#include "support/kept_screens.hpp"
#include "support/drawn_text.hpp"
#include "support/gui_app_items.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::drawn_at;

// The text drawn in those windows, its lines joined, blanks left out.
std::string drawn_text(std::string_view windows) {
    // A window is picked when the given words stand anywhere in its name, so a popup or child
    // window whose full name holds more than those words is found too, and several windows may add
    // their text.
    std::vector<const ImDrawList*> lists;
    for (const ImGuiWindow* window : GImGui->Windows) {
        // ImGui keeps windows in this list after they stop being shown. The Active test drops
        // those not submitted in the current frame, whose draw lists would still hold old text.
        if (window->Active && std::string_view(window->Name).find(windows) != std::string_view::npos) lists.push_back(window->DrawList);
    }
    std::string text;
    // Lines are joined with nothing between them, so a sentence reads the same wherever it wraps.
    // Texts searched for in the result must hold no blanks either.
    for (const test::DrawnLine& line : test::drawn_glyph_lines(lists)) text += line.text;
    return text;
}

// A frame counts only when the store holds it as not received, so a 0x321 coming in from the bus
// would not pass for the package's answer. The whole list is copied on each call.
bool sent(const AnalyzerApp& app, std::uint32_t id) {
    const auto& list = app.measurement->store().frame_list;
    return std::ranges::any_of(list.copy_range(0, list.size()), [&](const CanFrame& f) { return f.id == id && !f.is_rx; });
}

class PackageRunnerWindow : public test::XvfbWindowTest {};

// The walk has two stages: the prompt stays up for a while with nothing started, then the click on
// Allow must lead to both the measurement and the answer frame.
TEST_F(PackageRunnerWindow, ThePromptNamesTheInputAndOnlyAllowStartsIt) {
    const fs::path keep = test::kept_screens_folder(dir_);
    GuiAppWorkspaceState document;
    document.title = "Answering Panel";
    document.widgets = {test::make_widget(1, "State", GuiLabel{"Waiting for frames"})};
    document.widgets[0].size = {760, 360};  // room for the prompt
    document.blocks = {test::make_block(100, "start", GuiOnAppStart{}),
                       test::make_block(101, "measure", GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                       test::make_block(102, "heard", GuiOnFrameReceived{1, 0x100}),
                       test::make_block(103, "answer", GuiActionBlock{GuiSendFrameAction{1, 0x321, {7}}})};
    // Connections join blocks by id: 100 to 101 starts the measurement when the app starts, and
    // 102 to 103 sends 0x321 when 0x100 is heard. The second pair can only act once frames arrive.
    document.connections = {{100, 101, GuiBranch::Always}, {102, 103, GuiBranch::Always}};
    GuiAppEnvironment environment;
    HardwareChannelConfig input;
    // This name is what the prompt must show in parentheses after the simulated channel.
    input.name = "Engine";
    environment.hardware_channels = {input};
    const fs::path package = dir_ / "answering.nrvapp";
    ASSERT_TRUE(write_app_package_file(package, make_app_package(document, std::move(environment), {})).has_value());

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    ASSERT_TRUE(apply_app_package_hardware(app, package, true).has_value());
    // The runner is declared after the app it works on, so it is destroyed first.
    AppPackageRunner runner(app);

    // The steps run inside the window's loop, so they collect their failures here, and the test
    // reports them after the window has closed.
    std::vector<std::string> failures;
    const auto close = [] { test::close_current_window(); };
    // The prompt's words wrap: they are looked for in its lines joined, blanks left out.
    const auto prompt_shown = [] {
        return drawn_text("Allow Hardware Access")
                   .find("ThisappstartsameasurementonSimulatorCh1(Engine)andmaytransmit.Allow?Waiting:Startmeasurement.") != std::string::npos;
    };
    // The count goes up only when the prompt is seen, as && stops at a false left side. The step
    // passes at the 21st sighting, which leaves the package time to start something too early.
    int frames_with_prompt = 0;
    std::vector<test::WindowStep> steps = {
        {"the prompt naming the input", [&] { return prompt_shown() && ++frames_with_prompt > 20; },
         [&] {
             // This check comes before the click; after it a running measurement is what the test
             // wants.
             if (app.measurement_running || sent(app, 0x321)) failures.push_back("the package reached hardware before Allow");
             if (!test::write_png(test::read_back_buffer(), keep / "package_runner_prompt.png")) failures.push_back("no screenshot");
             // The word also ends the question in the prompt's text, so more than one place can be
             // found.
             const auto allow = drawn_at("Allow Hardware Access", "Allow");
             if (allow.empty()) return failures.push_back("no Allow button is drawn");
             // The button's label is the last "Allow" of the dialog, below its text.
             click_at(ImVec2(allow.back().x + 8, allow.back().y + 6));
         }},
        {"the measurement started and the answer sent", [&] { return app.measurement_running && sent(app, 0x321); },
         [&] {
             if (!drawn_at("Allow Hardware Access", "Allow").empty()) failures.push_back("the prompt stayed up");
             close();
         }},
    };
    test::WindowSteps walk(std::move(steps), {.first_frame = 3, .frames_between = 3, .patience = std::chrono::seconds(30)},
                           failures, close, [&] {
        (void)test::write_png(test::read_back_buffer(), keep / "package_runner_timed_out.png");
        return std::string(" (screen kept as package_runner_timed_out.png)");
    });
    // The hooks come from the walk, whose steps hold references to the locals above, so all of
    // these must live until the window run returns.
    WindowTestHooks hooks = walk.hooks(dir_);
    EXPECT_EQ(run_app_package_window(runner, hooks), 0);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // An empty answer means that no step was left waiting; without this check a window that closed
    // early could pass.
    EXPECT_EQ(walk.unfinished(), "");
}

// The app's own "Running" label, set by the flow after the measurement it
// starts, is not drawn while the prompt waits for Allow: it follows the start.
TEST_F(PackageRunnerWindow, TheAppSaysNothingRunsWhileThePromptWaits) {
    // The label starts as "Stopped" and the flow writes "Running" into it, so the text drawn tells
    // how far the flow has come.
    GuiAppWorkspaceState document;
    document.title = "Waiting Panel";
    document.widgets = {test::make_widget(1, "State", GuiLabel{"Stopped"})};
    document.widgets[0].size = {760, 360};
    document.blocks = {test::make_block(100, "start", GuiOnAppStart{}),
                       test::make_block(101, "measure", GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}}),
                       test::make_block(102, "running", GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 1,
                                                                                 GuiValueSource{std::string("Running")},
                                                                                 GuiStatusState::Idle}})};
    // The label block hangs on the measurement block, not on the start block, so it has to wait
    // for Allow together with the measurement.
    document.connections = {{100, 101, GuiBranch::Always}, {101, 102, GuiBranch::Always}};
    const fs::path package = dir_ / "waiting.nrvapp";
    ASSERT_TRUE(write_app_package_file(package, make_app_package(document, {}, {})).has_value());

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    ASSERT_TRUE(apply_app_package_hardware(app, package, true).has_value());
    AppPackageRunner runner(app);

    std::vector<std::string> failures;
    const auto close = [] { test::close_current_window(); };
    int frames_with_prompt = 0;
    std::vector<test::WindowStep> steps = {
        {"the prompt", [&] { return !drawn_at("Allow Hardware Access", "Allow").empty() && ++frames_with_prompt > 10; },
         [&] {
             // The text is read from the app's own window, not from the dialog.
             const std::string shown = drawn_text("##narvo_app_package");
             if (shown.find("Running") != std::string::npos) failures.push_back("the app reads Running while it waits: " + shown);
             // Without this second check an app window that drew nothing at all would also be free
             // of "Running" and pass.
             if (shown.find("Stopped") == std::string::npos) failures.push_back("the app's label is not drawn: " + shown);
             const auto allow = drawn_at("Allow Hardware Access", "Allow");
             click_at(ImVec2(allow.back().x + 8, allow.back().y + 6));
         }},
        {"the label after Allow", [&] { return app.measurement_running && drawn_text("##narvo_app_package").find("Running") != std::string::npos; },
         [&] { close(); }},
    };
    // Unlike the walk above, this one keeps no screen when it gives up, so it adds nothing to the
    // message.
    test::WindowSteps walk(std::move(steps), {.first_frame = 3, .frames_between = 3, .patience = std::chrono::seconds(30)},
                           failures, close, [] { return std::string(); });
    WindowTestHooks hooks = walk.hooks(dir_);
    EXPECT_EQ(run_app_package_window(runner, hooks), 0);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(walk.unfinished(), "");
}

}  // namespace
}  // namespace narvo
