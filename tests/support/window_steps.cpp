#include "support/window_steps.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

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

void WindowSteps::run_analyzer(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) const {
    EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
    for (const std::string& failure : failures_) ADD_FAILURE() << failure;
    EXPECT_EQ(unfinished(), "");
}

}  // namespace narvo::test
