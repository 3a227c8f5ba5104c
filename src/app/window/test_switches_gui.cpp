/*
 * Carries out the test switches: the environment is read into WindowTestHooks or straight into the
 * app, and the run classes then act on the hooks around each frame. Timings gather in FrameStats,
 * once for the whole run and once for each measurement, and the screenshot is read back from
 * OpenGL and written as PNG. Results go to standard output and are flushed right after printing,
 * so a test reading through a pipe sees them while the window still runs. The printing helpers
 * remember what they last printed in function statics, which last for the whole process.
 */
#include "app/window/test_switches.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <fmt/format.h>
#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/command.hpp"
#include "app/log_loading.hpp"
#include "app/project_flow.hpp"
#include "app/window/glfw_window.hpp"
#include "app/window/opengl.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Window tests click the measurement button: say where it is whenever the
// layout moves it, and the top panel's height and button rectangles whenever they change.
void print_moved_measurement_button(const AnalyzerApp& app) {
    static std::optional<ScreenRect> printed;
    static std::string printed_layout;
    const auto& button = app.top.measurement_button_rect;
    if (!button) return;
    if (button != printed) {
        printed = button;
        std::printf("measurement button centre at %d %d\n", int((button->x0 + button->x1) / 2), int((button->y0 + button->y1) / 2));
    }
    const auto rect = [](const std::optional<ScreenRect>& r) {
        return r ? fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}", r->x0, r->y0, r->x1, r->y1) : std::string("-");
    };
    // Rounding to whole pixels hides smaller shifts: a height going from 40.2 to 40.4 gives the
    // same text and no new line.
    const std::string layout = fmt::format("top panel layout: height {:.0f}, hardware {}, dbc {}, measurement {}", app.top.panel_height,
                                           rect(app.top.hardware_button_rect), rect(app.top.dbc_button_rect), rect(button));
    if (layout != printed_layout) {
        printed_layout = layout;
        std::printf("%s\n", layout.c_str());
    }
    std::fflush(stdout);
}

// Window tests move the pointer and wait until a frame has seen it there:
// say where the GUI saw the pointer whenever that changes.
void print_moved_pointer() {
    static std::optional<std::pair<long, long>> printed;
    const ImVec2 at = ImGui::GetIO().MousePos;
    // ImGui marks an absent pointer with a huge negative position, which would not fit the long
    // that lround returns.
    if (!ImGui::IsMousePosValid(&at)) return;
    const std::pair<long, long> seen{std::lround(at.x), std::lround(at.y)};
    if (seen == printed) return;
    printed = seen;
    std::printf("pointer at %ld %ld\n", seen.first, seen.second);
    std::fflush(stdout);
}

}  // namespace

WindowTestHooks WindowTestHooks::from_environment() {
    WindowTestHooks hooks;
    if (const char* path = std::getenv("NARVO_TEST_SCREENSHOT"); path && *path) hooks.screenshot = std::filesystem::path(path);
    // Text that atoi reads as 0 or as a negative number is raised to 1: "abc" and "-5" both give
    // one frame.
    if (const char* frames = std::getenv("NARVO_TEST_FRAMES"); frames && *frames) hooks.frames = std::max(1, std::atoi(frames));
    if (const char* stats = std::getenv("NARVO_TEST_FRAME_STATS"); stats && *stats == '1') hooks.frame_stats = true;
    if (const char* path = std::getenv("NARVO_TEST_SAVE_PROJECT"); path && *path) hooks.save_project_to = std::filesystem::path(path);
    if (const char* command = std::getenv("NARVO_TEST_COMMAND"); command && *command) hooks.command = command;
    return hooks;
}

void apply_window_test_setup(AnalyzerApp& app) {
    if (const char* size = std::getenv("NARVO_TEST_WINDOW_SIZE"); size && *size) {
        int w = 0, h = 0;
        // Both numbers must be read and reach 640 x 480, otherwise the app keeps its size: "800x"
        // yields one number and is ignored.
        if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w >= 640 && h >= 480) app.window_size = {float(w), float(h)};
    }
    if (const char* open = std::getenv("NARVO_TEST_OPEN_HARDWARE"); open && *open == '1') app.top.hardware_window_open = true;
    if (const char* log = std::getenv("NARVO_TEST_OPEN_LOG"); log && *log) start_log_load_from_path(app, log);
    if (const char* service = std::getenv("NARVO_TEST_UPDATE_SERVICE"); service && *service) app.top.update_service.base_url = service;
}

void FrameStats::add(std::chrono::nanoseconds d) {
    total += d;
    longest = std::max(longest, d);
    ++count;
}

void FrameStats::print() const {
    // Without frames the mean would divide by zero.
    if (count == 0) return;
    std::printf("frame time: mean %.3f ms, longest %.3f ms over %ld frames\n", milliseconds(total) / double(count),
                milliseconds(longest), count);
    std::fflush(stdout);
}

bool WindowTestRun::draws_every_frame() const { return hooks_.screenshot.has_value(); }

void WindowTestRun::first_frame_shown() const {
    if (!hooks_.frame_stats) return;
    std::printf("first frame shown at monotonic %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count()));
    std::fflush(stdout);
}

void WindowTestRun::frame_drawn(int frames_drawn, Clock::time_point frame_start) {
    if (!hooks_.frame_stats) return;
    // Waits until the GPU has finished, since draw calls may return with work still queued and the
    // time would then miss it.
    glFinish();
    // The first frames upload the font atlas; they are not counted.
    if (frames_drawn > 3) stats_.add(Clock::now() - frame_start);
}

bool WindowTestRun::screenshot_due(int frames_drawn) const { return hooks_.screenshot && frames_drawn >= hooks_.frames; }

bool WindowTestRun::write_screenshot(GLFWwindow* window) const {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    bool written = false;
    if (width > 0 && height > 0) {
        // Four bytes a pixel; the factors are widened first so that the product is not computed in
        // int.
        std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // The frame must not have been swapped yet: the back buffer's contents are undefined after
        // a swap.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // OpenGL rows run bottom-up; PNG rows top-down.
        stbi_flip_vertically_on_write(1);
        written = stbi_write_png(hooks_.screenshot->c_str(), width, height, 4, pixels.data(), width * 4) != 0;
    }
    // An empty framebuffer ends up here too, as nothing was written.
    if (!written) std::fprintf(stderr, "Error: could not write %s\n", hooks_.screenshot->c_str());
    return written;
}

void WindowTestRun::finish() const {
    if (hooks_.frame_stats) stats_.print();
}

void MeasuringFrames::note(bool measuring, Clock::time_point frame_start, Clock::time_point frame_end) {
    // `since` is set exactly while a run is being counted, so the first frame of a run, its later
    // frames and the first frame after it each take their own branch.
    if (measuring && !since) {
        since = frame_end;  // the frame that started the run is not counted
        stats = {};
    } else if (measuring) {
        stats.add(frame_end - frame_start);
    } else if (since) {
        // The frame that finds the run ended extends the time but not the count: 120 counted
        // frames over 2 s print as 60.0 frames/s.
        const double seconds = std::chrono::duration<double>(frame_end - *since).count();
        std::printf("while measuring: %.1f frames/s over %.2f s; frame time mean %.3f ms, longest %.3f ms over %ld frames\n",
                    seconds > 0 ? double(stats.count) / seconds : 0.0, seconds,
                    stats.count ? milliseconds(stats.total) / double(stats.count) : 0.0, milliseconds(stats.longest),
                    stats.count);
        std::fflush(stdout);
        since.reset();
    }
}

void AnalyzerWindowTestRun::after_frame(int frames_drawn, Clock::time_point frame_start, Clock::time_point frame_end) {
    // The exact match runs the command once: at frame 5 of 10, and no earlier than frame 2 however
    // few are asked for.
    if (hooks_.command && frames_drawn == std::max(2, hooks_.frames / 2)) {
        std::printf("%s\n", run_direct_commands(app_, *hooks_.command).c_str());
        std::fflush(stdout);
    }
    if (hooks_.frame_stats) {
        print_moved_measurement_button(app_);
        print_moved_pointer();
        // Called whether or not a measurement runs, as note() has to see the run end.
        measuring_frames_.note(app_.measurement->is_measuring(), frame_start, frame_end);
    }
}

bool AnalyzerWindowTestRun::after_screenshot() const {
    return !hooks_.save_project_to || save_project(app_, *hooks_.save_project_to);
}

}  // namespace narvo
