#pragma once

// A window test's script of steps, walked from the window's after-frame hook:
// each step waits until what the step before it did shows on screen or in the
// model, then acts (a click, a key, a change to the model); a step ends the
// run by closing the window.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/window/glfw_window.hpp"

namespace narvo {
class AnalyzerApp;
}

namespace narvo::test {

// Closes the window of the current GL context once its frame is done.
void close_current_window();
// Closes the analyser's window, its exit confirmed as by the user.
void close_analyzer_window(AnalyzerApp& app);

struct WindowStep {
    const char* waits_for;         // what the step waits to see, for the failure report
    std::function<bool()> ready;   // true once it shows
    std::function<void()> act;
};

// Opens the Hardware Inputs window, as its top panel button does.
void open_hardware_inputs(AnalyzerApp& app);
// The step that waits until the Hardware Inputs window is drawn, then runs `act`.
WindowStep hardware_inputs_drawn(std::function<void()> act);

struct StepPacing {
    int first_frame = 3;     // frames drawn before the first step is looked at
    int frames_between = 3;  // frames drawn after a step before the next one is looked at,
                             // so that a press and its release have both been seen
    std::chrono::seconds patience{30};  // how long one step waits
};

class WindowSteps {
public:
    // `failures` collects what went wrong; any failure closes the window through `close`.
    // `timed_out_detail` adds what the window showed when a step waited too long
    // (a kept screenshot's name, the console), starting with a blank.
    WindowSteps(std::vector<WindowStep> steps, StepPacing pacing, std::vector<std::string>& failures,
                std::function<void()> close, std::function<std::string()> timed_out_detail = {})
        : steps_(std::move(steps)), pacing_(pacing), failures_(failures), close_(std::move(close)),
          timed_out_detail_(std::move(timed_out_detail)) {}

    void after_frame(int frame) {
        ++since_;
        if (next_ >= steps_.size() || frame < pacing_.first_frame || since_ < pacing_.frames_between) return;
        if (!failures_.empty()) return close_();
        const WindowStep& step = steps_[next_];
        if (!step.ready()) {
            if (std::chrono::steady_clock::now() - step_started_ > pacing_.patience) {
                failures_.push_back(fmt::format("timed out waiting for {}{}", step.waits_for,
                                                timed_out_detail_ ? timed_out_detail_() : std::string()));
                close_();
            }
            return;
        }
        step.act();
        ++next_;
        since_ = 0;
        step_started_ = std::chrono::steady_clock::now();
    }

    // Hooks that draw frames without waiting for input and walk the steps
    // after each, the steps ending the run; the last frame is kept as
    // last.png in `folder`.
    [[nodiscard]] WindowTestHooks hooks(const std::filesystem::path& folder) {
        WindowTestHooks hooks;
        hooks.screenshot = folder / "last.png";
        hooks.frames = 1'000'000;  // an upper bound: the steps end the run
        hooks.after_frame = [this](int frame) { after_frame(frame); };
        return hooks;
    }

    // Runs the analyser's window with `hooks` (made by hooks() or on top of
    // them) and fails the test for an exit status other than 0, for each
    // failure the steps collected and for a step the walk never took.
    void run_analyzer(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) const;

    // Empty once every step was taken, else the step the walk stopped at.
    [[nodiscard]] std::string unfinished() const {
        return next_ < steps_.size() ? fmt::format("stopped waiting for {}", steps_[next_].waits_for) : std::string();
    }

private:
    std::vector<WindowStep> steps_;
    StepPacing pacing_;
    std::vector<std::string>& failures_;
    std::function<void()> close_;
    std::function<std::string()> timed_out_detail_;
    std::size_t next_ = 0;
    int since_ = 0;  // frames since the last step was taken
    std::chrono::steady_clock::time_point step_started_ = std::chrono::steady_clock::now();
};

// Walks `steps` through the analyser's window titled `title` as a walk over
// popups does: six frames between steps, so that a popup a press opened has
// been measured and shown, and 30 s a step; a step that waits too long names
// the windows drawn then. The last frame is kept as last.png in `folder`.
void walk_popups(AnalyzerApp& app, std::vector<WindowStep> steps, std::vector<std::string>& failures,
                 std::function<void()> close, const std::filesystem::path& folder, std::string title);

}  // namespace narvo::test
