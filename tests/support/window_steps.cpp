/*
 * Runs the analyser's window under a scripted walk and turns what went wrong into test failures.
 * walk_popups builds the walk, takes its after-frame hook and hands both to run_analyzer, which
 * returns once the window has closed. The small helpers close the window or supply common steps.
 */
#include "support/window_steps.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "support/xvfb_window.hpp"

namespace narvo::test {

void close_current_window() { glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE); }

void close_analyzer_window(AnalyzerApp& app) {
    app.exit_confirmed = true;
    close_current_window();
}

void open_hardware_inputs(AnalyzerApp& app) { app.top.hardware_window_open = true; }

WindowStep hardware_inputs_drawn(std::function<void()> act) {
    return {"the Hardware Inputs window", [] { return window_named("##hardware_inputs") != nullptr; }, std::move(act)};
}

// The failures are reported only after the run, and with EXPECT, so a bad exit status does not
// hide them or the step the walk stopped at.
void WindowSteps::run_analyzer(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) const {
    EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
    for (const std::string& failure : failures_) ADD_FAILURE() << failure;
    EXPECT_EQ(unfinished(), "");
}

void walk_popups(AnalyzerApp& app, std::vector<WindowStep> steps, std::vector<std::string>& failures,
                 std::function<void()> close, const std::filesystem::path& folder, std::string title) {
    WindowSteps walk(std::move(steps), {.first_frame = 3, .frames_between = 6, .patience = std::chrono::seconds(30)}, failures,
                     std::move(close), [] {
        std::string windows;
        for (const ImGuiWindow* window : GImGui->Windows) {
            if (window->Active) windows += fmt::format("\n  {}", window->Name);
        }
        return "; the windows drawn:" + windows;
    });
    // The hook keeps a pointer to `walk`, so `walk` must outlive the run.
    WindowTestHooks hooks = walk.hooks(folder);
    WindowOptions options;
    options.title = std::move(title);
    walk.run_analyzer(app, options, hooks);
}

}  // namespace narvo::test
