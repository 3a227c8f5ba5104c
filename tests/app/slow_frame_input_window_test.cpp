// Clicks that come while the window builds a slow frame, in the real window
// on a virtual display: a double-click on the Signal Graph's plot, both of
// its clicks sent through the X server while one frame is built and the
// frames after it slow as under load, adds the bookmark a double-click adds.
// Screens are kept for a look (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/window/glfw_window.hpp"
#include "dbc/database.hpp"
#include "support/asc_writer.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/drawn_text.hpp"
#include "support/kept_screens.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 10 s of EngineData every 10 ms, the speed ramping up.
void write_speed_ramp_log(const fs::path& path) {
    test::AscWriter log(path);
    for (int i = 0; i < 1000; ++i) {
        const unsigned speed = static_cast<unsigned>(i * 32);
        log.frame(0.01 * (i + 1), 1, 0x100, speed & 0xFF, speed >> 8, 0, 0, 0, 0, 0, 0);
    }
}

class SlowFrameInput : public test::XvfbWindowTest {};

TEST_F(SlowFrameInput, ADoubleClickWithinOneSlowFrameAddsAGraphBookmark) {
    const fs::path keep = test::kept_screens_folder(dir_);
    write_speed_ramp_log(dir_ / "engine.asc");
    AnalyzerApp app;
    const auto database = test::dbc_from_text(test::kEngineRampDbc, "engine.dbc");
    ASSERT_TRUE(database);
    app.buses.set_database(1, database);
    test::use_one_simulated_input(app, dir_ / "temp");
    start_log_load_from_path(app, dir_ / "engine.asc");
    ASSERT_TRUE(test::settle_log_load(app));
    GraphState& graph = app.signal_graphs.graph(1);
    graph.selected_signals = {SignalKey{1, 0x100, "EngineSpeed"}};

    std::vector<std::string> failures;
    const auto close = [&] { test::close_analyzer_window(app); };
    bool slow = false;  // every frame takes a good part of a second, as under load
    std::vector<test::WindowStep> steps = {
        {"the plot drawn with its time labels",
         [&] { return test::upward_glyphs_left(test::lists_of("SignalGraph(1)")) && test::drawn("SignalGraph(1)", "5.0"); },
         [&] {
             // A point of the plot above the middle of its time labels, the
             // longest line of numbers the graph draws.
             ImVec2 at;
             std::size_t longest = 0;
             for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("SignalGraph(1)"))) {
                 if (line.text.find_first_not_of("-.0123456789") != std::string::npos || line.text.size() <= longest) continue;
                 longest = line.text.size();
                 at = ImVec2((line.lefts.front() + line.lefts.back()) / 2.0f, line.top - 3.0f * ImGui::GetFontSize());
             }
             if (at.x == 0.0f) return failures.push_back("no time label row found under the plot");
             EXPECT_TRUE(graph.bookmarks.empty());
             glfwSetCursorPos(glfwGetCurrentContext(), at.x, at.y);
             // Both clicks reach the X server while this frame is still being built.
             xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
             slow = true;
         }},
        {"the bookmark the double-click adds", [&] { return graph.bookmarks.size() == 1 && test::drawn("SignalGraph(1)", "(01)"); },
         [&] {
             (void)test::write_png(test::read_back_buffer(), keep / "slow_frame_bookmark.png");
             close();
         }},
    };
    test::WindowSteps walk(std::move(steps), {.first_frame = 6, .frames_between = 1, .patience = std::chrono::seconds(20)}, failures,
                           close, [&] {
        (void)test::write_png(test::read_back_buffer(), keep / "slow_frame_timed_out.png");
        return fmt::format(" ({} bookmarks; screen kept as slow_frame_timed_out.png)", graph.bookmarks.size());
    });
    WindowTestHooks hooks = walk.hooks(dir_);
    hooks.after_frame = [&](int frame) {
        walk.after_frame(frame);
        if (slow) std::this_thread::sleep_for(400ms);
    };
    WindowOptions options;
    options.title = "Narvo [slow frames]";
    options.width = 1280;
    options.height = 800;
    walk.run_analyzer(app, options, hooks);
}

}  // namespace
}  // namespace narvo
