#pragma once

// The native windows, the analyser and the App Package runner: GLFW with an
// OpenGL 3 context and Dear ImGui.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace narvo {

class AnalyzerApp;
class AppPackageRunner;

struct WindowOptions {
    std::string title;
    float width = 1200.0f;
    float height = 800.0f;
    std::optional<std::pair<float, float>> position;  // none: centred on the screen
    bool maximized = false;
    bool fullscreen = false;
    // Called once the first frame is shown.
    std::function<void()> first_frame_shown;
};

// Hidden switches for automated checks, read from the environment (the
// NARVO_TEST_* variables, listed in app/window/test_switches.hpp).
// Tests that run the window in their own process may also act after each
// frame is built and drawn (before it is shown), on the window's thread. A
// frame that would draw exactly the picture already on screen is built but
// neither drawn nor swapped; the screenshot's frames are always drawn.
struct WindowTestHooks {
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::string> command;
    std::optional<std::filesystem::path> save_project_to;
    int frames = 10;
    bool frame_stats = false;
    std::function<void(int frames_drawn)> after_frame;
    // After each frame drawn and swapped: a frame that would show the picture
    // already on screen is built (after_frame is called) but neither.
    std::function<void()> presented;
    // Given before after_frame: how long the frame took to build and draw
    // (GPU work included with frame_stats).
    std::function<void(std::chrono::nanoseconds)> frame_time;
    static WindowTestHooks from_environment();
};

// Window tests only: the analyser's start switches (NARVO_TEST_WINDOW_SIZE,
// NARVO_TEST_OPEN_HARDWARE, NARVO_TEST_OPEN_LOG, NARVO_TEST_UPDATE_SERVICE).
void apply_window_test_setup(AnalyzerApp& app);

// Runs the event loop until the window closes; calls app.on_exit() at the end.
// Returns 0, or 1 with a message on standard error when the window cannot be created.
int run_analyzer_window(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks);

// The runner's window: titled and named by the app, sized to its widgets (at
// least 360 x 240), placed by the system; the same test hooks. Runs until the
// window closes; calls runner.on_exit() at the end. Returns 0, or 1 as above.
int run_app_package_window(AppPackageRunner& runner, const WindowTestHooks& hooks);

// Writes "{text}\n" to standard error and, when a display is available and
// NARVO_NO_ERROR_DIALOG is not set, shows the text in a small window with an
// OK button until it is dismissed.
void show_fatal_error(std::string_view title, std::string_view text);

}  // namespace narvo
