#pragma once

// The windows' hidden switches for automated checks and what they do beside
// the event loop (drawing code). Read from the environment:
// NARVO_TEST_SCREENSHOT=<file.png> with NARVO_TEST_FRAMES=<n> draws n frames
// (default 10), writes the window's pixels as PNG and closes the window.
// NARVO_TEST_FRAME_STATS=1 prints when the first frame was shown, the mean and
// longest time of building and drawing a frame (GPU work included) when the
// window closes, where the measurement button and the top panel's buttons
// are whenever they move, where the GUI saw the pointer whenever it moved,
// and at the end of each measurement the frames per second and frame times
// while it ran.
// NARVO_TEST_SAVE_PROJECT=<file.nrvfg> saves the project there once the
// screenshot is taken, as the File menu's Save would.
// NARVO_TEST_COMMAND=<text> runs the text as the user's own "@" commands when
// half of the frames are drawn and prints the reply to standard output.
// The analyser's start (apply_window_test_setup): NARVO_TEST_WINDOW_SIZE="WxH"
// sets the start size, NARVO_TEST_OPEN_HARDWARE=1 starts with the Hardware
// Inputs window open, NARVO_TEST_OPEN_LOG names a log to load and
// NARVO_TEST_UPDATE_SERVICE is the base address the update check talks to.
// (NARVO_TEST_CONSOLE, the console's echo on standard output, is read by
// base/console_sink.cpp.)

#include <chrono>
#include <optional>

struct GLFWwindow;

namespace narvo {

class AnalyzerApp;
struct WindowTestHooks;

// Building and drawing times of frames: their mean and the longest.
struct FrameStats {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds longest{0};
    long count = 0;
    void add(std::chrono::nanoseconds d);
    // "frame time: mean ... ms, longest ... ms over n frames" on standard output; nothing without frames.
    void print() const;
};

// The hooks' share of every window's loop: the frame count, the screenshot
// and the frame statistics.
class WindowTestRun {
public:
    explicit WindowTestRun(const WindowTestHooks& hooks) : hooks_(hooks) {}
    // Whether every frame is drawn and none waits for input (a screenshot is due).
    bool draws_every_frame() const;
    // Once the first frame is shown.
    void first_frame_shown() const;
    // After frame number `frames_drawn` is drawn (started at `frame_start`).
    void frame_drawn(int frames_drawn, std::chrono::steady_clock::time_point frame_start);
    // Whether the screenshot is due after frame number `frames_drawn`.
    bool screenshot_due(int frames_drawn) const;
    // Writes the back buffer to the screenshot file; false, said on standard error, when it cannot.
    bool write_screenshot(GLFWwindow* window) const;
    // When the loop ends.
    void finish() const;

private:
    const WindowTestHooks& hooks_;
    FrameStats stats_;
};

// The frames drawn while a measurement runs: how many per second of the run
// and how long each took to build and draw, printed when the run ends.
struct MeasuringFrames {
    FrameStats stats;
    std::optional<std::chrono::steady_clock::time_point> since;
    void note(bool measuring, std::chrono::steady_clock::time_point frame_start,
              std::chrono::steady_clock::time_point frame_end);
};

// The analyser window's switches after each frame: the "@" line on its frame
// and, with the frame statistics, the buttons' places and the measuring frames.
class AnalyzerWindowTestRun {
public:
    AnalyzerWindowTestRun(AnalyzerApp& app, const WindowTestHooks& hooks) : app_(app), hooks_(hooks) {}
    void after_frame(int frames_drawn, std::chrono::steady_clock::time_point frame_start,
                     std::chrono::steady_clock::time_point frame_end);
    // Once the screenshot is written: saves the project where asked; false when that fails.
    bool after_screenshot() const;

private:
    AnalyzerApp& app_;
    const WindowTestHooks& hooks_;
    MeasuringFrames measuring_frames_;
};

}  // namespace narvo
