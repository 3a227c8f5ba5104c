#include "support/window_steps.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "app/analyzer_app.hpp"

namespace narvo::test {

void close_current_window() { glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE); }

void close_analyzer_window(AnalyzerApp& app) {
    app.exit_confirmed = true;
    close_current_window();
}

void WindowSteps::run_analyzer(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) const {
    EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
    for (const std::string& failure : failures_) ADD_FAILURE() << failure;
    EXPECT_EQ(unfinished(), "");
}

}  // namespace narvo::test
