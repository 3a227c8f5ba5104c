#include "support/window_steps.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/analyzer_app.hpp"

namespace narvo::test {

void close_current_window() { glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE); }

void close_analyzer_window(AnalyzerApp& app) {
    app.exit_confirmed = true;
    close_current_window();
}

}  // namespace narvo::test
