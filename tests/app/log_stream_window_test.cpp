// The Log Stream tab in the real window on a virtual X display of its own:
// a Source Log with frames on Bus 1 and Bus 2 replayed during a measurement
// whose only hardware input is Bus 1. The frames of Bus 2 are skipped and
// counted, the replay runs to its end, and the tab's state line shows Idle,
// never Armed, once the replay has stopped. The last screen is kept for a look
// (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/steps/log_stream.hpp"
#include "app/steps/measurement.hpp"
#include "app/window/glfw_window.hpp"
#include "log_stream/source_logs.hpp"
#include "support/kept_screens.hpp"
#include "support/drawn_text.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the last frame drew `text` (blanks left out: the draw list holds
// no glyphs for them) in the windows whose names hold `window_part`.
bool drawn(std::string_view window_part, std::string_view text) {
    std::vector<const ImDrawList*> lists;
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find(window_part) != std::string_view::npos) {
            lists.push_back(window->DrawList);
        }
    }
    std::string wanted;
    for (const char c : text) {
        if (c != ' ') wanted += c;
    }
    return std::ranges::any_of(test::drawn_glyph_lines(lists),
                               [&](const test::DrawnLine& line) { return line.text.find(wanted) != std::string::npos; });
}

class LogStreamTabWindow : public test::XvfbWindowTest {};

TEST_F(LogStreamTabWindow, ABusWithoutInputIsSkippedAndTheStoppedReplayShowsIdle) {
    const fs::path keep = test::kept_screens_folder(dir_);
    const auto frames = log_stream_test::mixed_traffic(200, 0, 1'000);
    std::uint64_t on_bus_1 = 0;
    std::uint64_t on_bus_2 = 0;
    for (const CanFrame& frame : frames) {
        if (!frame.is_error) ++(frame.bus == 1 ? on_bus_1 : on_bus_2);
    }
    const fs::path trc = dir_ / "two_buses.trc";
    log_stream_test::write_with_export(trc, frames);

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::LogStream, 1}});
    apply_log_stream_tab_request(app, {1, log_stream_request::AddSourceLogs{{trc.string()}}});
    const auto tab = [&]() -> LogStreamTabState& { return app.log_stream.tabs.at(1); };
    const auto console_has = [&](const std::string& text) {
        return std::ranges::any_of(app.console_lines, [&](const ConsoleEntry& line) { return line.text == text; });
    };
    const std::string finished = fmt::format("Finished. Sent {} frame(s).", on_bus_1);

    std::vector<std::string> failures;
    const auto close = [&] { test::close_analyzer_window(app); };
    std::vector<test::WindowStep> steps = {
        {"the Source Logs summarised",
         [&] { return tab().source_state == SourceState::Ready && drawn("Playback(1)", "Source Logs ready"); },
         [&] {
             tab().settings.loop_enabled = false;
             tab().settings.speed = 20.0F;
             apply_log_stream_tab_request(app, {1, log_stream_request::Arm{}});
             if (!console_has("Bus 2 has no hardware input: Log Stream will skip its frames.")) {
                 failures.push_back("arming did not name Bus 2");
             }
         }},
        {"the tab armed", [&] { return tab().armed && drawn("Playback(1)", "Armed"); },
         [&] { start_measurement(app); }},
        {"the replay finished", [&] { return tab().status_text == finished && drawn("Playback(1)", finished); },
         [&] {
             (void)test::write_png(test::read_back_buffer(), keep / "log_stream_finished.png");
             if (!drawn("Playback(1)", "Idle")) failures.push_back("the state word is not Idle");
             if (drawn("Playback(1)", "Armed")) failures.push_back("the stopped replay still shows Armed");
             if (!drawn("Playback(1)", fmt::format("Skipped: {}", frames.size() - on_bus_1))) {
                 failures.push_back("the skipped count does not hold the frames of Bus 2");
             }
             if (!console_has(fmt::format("Skipped {} frame(s) for Bus 2: no hardware input.", on_bus_2))) {
                 failures.push_back("the skipped frames of Bus 2 are not reported");
             }
             stop_measurement(app);
         }},
        {"the measurement stopped", [&] { return !app.measurement->is_measuring(); }, close},
    };

    test::WindowSteps walk(std::move(steps), {.first_frame = 3, .frames_between = 3, .patience = std::chrono::seconds(60)},
                           failures, close, [&] {
        std::string said;
        for (const ConsoleEntry& line : app.console_lines) said += "\n  " + line.text;
        return fmt::format(" (status \"{}\"); the console:{}", tab().status_text, said);
    });
    WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [log stream]";
    walk.run_analyzer(app, options, hooks);
}

}  // namespace
}  // namespace narvo
