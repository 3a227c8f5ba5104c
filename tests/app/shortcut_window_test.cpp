// A shortcut in a text field, in the real window on a virtual display: Ctrl+A
// and a letter sent as one burst through the X server, Ctrl pressed while a
// frame is still being drawn and released before the A it modifies (as a
// quick hand and xdotool both do), replace the field's text with the letter.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/window/glfw_window.hpp"
#include "support/drawn_text.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

class ShortcutWindow : public test::XvfbWindowTest {};

TEST_F(ShortcutWindow, CtrlAThenALetterInOneBurstReplacesTheFieldsText) {
    AnalyzerApp app;
    app.signal_tree.tree.search_text = "EngineSpeed";
    std::vector<std::string> failures;
    const auto close = [&] {
        app.exit_confirmed = true;
        glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    };
    std::vector<test::WindowStep> steps = {
        {"the search field drawn with its text", [&] { return test::drawn("SignalView(1)", "EngineSpeed"); },
         [&] {
             const auto text = test::drawn_at("SignalView(1)", "EngineSpeed");
             click_at(ImVec2(text.front().x + 4.0f, text.front().y + 6.0f));
         }},
        {"the search field in edit mode", [&] { return GImGui->ActiveId != 0 && ImGui::GetIO().WantTextInput; },
         [&] { xdotool({"keydown", "ctrl"}); }},
        // Ctrl is down in the frames drawn so far; A, Ctrl's release and the
        // letter come while the next one is drawn.
        {"Ctrl seen down", [&] { return ImGui::GetIO().KeyCtrl; },
         [&] { xdotool({"keydown", "a", "keyup", "ctrl", "keyup", "a", "key", "x"}); }},
        {"the letter typed", [&] { return app.signal_tree.tree.search_text != "EngineSpeed" && !ImGui::GetIO().KeyCtrl; },
         [&] {
             EXPECT_EQ(app.signal_tree.tree.search_text, "x");
             close();
         }},
    };
    test::WindowSteps walk(std::move(steps), {.first_frame = 6, .frames_between = 1, .patience = std::chrono::seconds(20)}, failures,
                           close, [&] { return fmt::format(" (the field holds \"{}\")", app.signal_tree.tree.search_text); });
    const WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [shortcut]";
    options.width = 1280;
    options.height = 800;
    walk.run_analyzer(app, options, hooks);
}

}  // namespace
}  // namespace narvo
