// A small log loaded in the real window on a virtual display, as the Open
// log dialog and the command line start it: the top panel's activity line
// reads "Complete (100%, ...)" and the Log Monitor shows the frames. The time
// the activity line gives the load is printed; it is no assertion, as the
// machine's load decides it. That figure is the load's own duration and stays
// as it is while the finished text is shown.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "app/window/glfw_window.hpp"
#include "logfile/blf/writer.hpp"
#include "support/drawn_text.hpp"
#include "support/xvfb_window.hpp"
#include "ui/top_panel/model.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 4,645 classic frames on one bus, 10 ms apart, as a short drive recording holds.
constexpr std::size_t kSmallLogFrames = 4'645;

void write_small_log(const fs::path& path) {
    auto writer = BlfWriter::begin(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    constexpr std::uint32_t kIds[] = {0x100, 0x123, 0x200, 0x7E0};
    for (std::size_t i = 0; i < kSmallLogFrames; ++i) {
        const std::uint8_t data[8] = {std::uint8_t(i), std::uint8_t(i >> 8), 1, 2, 3, 4, 5, std::uint8_t(i * 7)};
        CanFrame frame = new_can_frame(kIds[i % 4], data, 1);
        frame.timestamp_us = 1'000'000 + i * 10'000;
        ASSERT_TRUE(writer->write_frame(frame).has_value());
    }
    ASSERT_TRUE(std::move(*writer).finish().has_value());
}

class SmallLogWindow : public test::XvfbWindowTest {
protected:
    // Runs the window until the load started by `start` (at frame `start_frame`)
    // is complete and drawn; returns the seconds the activity line gives it.
    double load_and_time(AnalyzerApp& app, int start_frame, const std::function<void()>& start) {
        std::optional<double> shown;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        WindowTestHooks hooks;
        hooks.screenshot = dir_ / "last.png";  // frames are drawn without waiting for input
        hooks.frames = 1'000'000;              // an upper bound: the load's end or the deadline ends the run
        hooks.after_frame = [&](int frame) {
            if (frame == start_frame) start();
            const bool complete = app.progress && app.progress->finished_at && !app.log_loading.receiver;
            if (complete && !shown) {
                shown = std::chrono::duration<double>(*app.progress->finished_at - app.progress->started_at).count();
            }
            // "Complete" and the last frame's time are on screen.
            const bool drawn = shown && test::drawn("", "Complete (100%,") && test::drawn("LogView(1)", "46.440000");
            if (drawn || std::chrono::steady_clock::now() > give_up) {
                (void)test::write_png(test::read_back_buffer(), dir_ / "loaded.png");
                app.exit_confirmed = true;
                glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            }
        };
        WindowOptions options;
        options.title = "Narvo [small log]";
        EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
        EXPECT_TRUE(shown.has_value()) << "the load did not complete within a minute";
        EXPECT_EQ(app.measurement->store().total_frames, kSmallLogFrames);
        return shown.value_or(0.0);
    }
};

TEST_F(SmallLogWindow, OpenedInTheRunningWindowCompletesAtOnce) {
    const fs::path log = dir_ / "small.blf";
    write_small_log(log);
    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir_ / "temp").string();
    const double seconds = load_and_time(app, 5, [&] { start_log_load_from_path(app, log); });
    std::printf("4,645-frame BLF opened in the window: Complete after %.0f ms\n", seconds * 1000.0);
}

TEST_F(SmallLogWindow, NamedOnTheCommandLineCompletesWithTheFirstFrames) {
    const fs::path log = dir_ / "small.blf";
    write_small_log(log);
    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir_ / "temp").string();
    start_log_load_from_path(app, log);
    const double seconds = load_and_time(app, -1, [] {});
    std::printf("4,645-frame BLF named at start-up: Complete after %.0f ms\n", seconds * 1000.0);
}

// The figure after "Complete" is the load's own duration: read where the
// window draws it when the load completes and again half a second later, it
// is the same both times and is the time from the load's start to its end.
TEST_F(SmallLogWindow, CompleteShowsTheLoadsOwnDurationAndKeepsIt) {
    const fs::path log = dir_ / "small.blf";
    write_small_log(log);
    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir_ / "temp").string();
    // The drawn activity line from "Complete" to its closing parenthesis, blanks left out.
    const auto complete_text = []() -> std::optional<std::string> {
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of(""))) {
            const std::size_t at = line.text.find("Complete(100%,");
            if (at != std::string::npos) return line.text.substr(at, line.text.find(')', at) + 1 - at);
        }
        return std::nullopt;
    };
    std::vector<std::string> reads;
    std::string own_duration;
    std::optional<std::chrono::steady_clock::time_point> first_read_at;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    WindowTestHooks hooks;
    hooks.screenshot = dir_ / "last.png";  // frames are drawn without waiting for input
    hooks.frames = 1'000'000;              // an upper bound: the second read or the deadline ends the run
    hooks.after_frame = [&](int frame) {
        if (frame == 5) start_log_load_from_path(app, log);
        const auto now = std::chrono::steady_clock::now();
        const std::optional<std::string> text = app.log_loading.receiver ? std::nullopt : complete_text();
        if (text && !first_read_at) {
            first_read_at = now;
            reads.push_back(*text);
            own_duration = fmt::format("Complete(100%,{:.1f}s)",
                                       std::chrono::duration<double>(*app.progress->finished_at - app.progress->started_at).count());
        } else if (text && now - *first_read_at >= 500ms) {
            reads.push_back(*text);
        }
        // The finished text stays two seconds: gone before the second read, it was not read twice.
        if (reads.size() == 2 || (first_read_at && !text) || now > give_up) {
            app.exit_confirmed = true;
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        }
    };
    WindowOptions options;
    options.title = "Narvo [small log]";
    EXPECT_EQ(run_analyzer_window(app, options, hooks), 0);
    ASSERT_EQ(reads.size(), 2u) << "the Complete text was not read twice while shown";
    EXPECT_EQ(reads[0], own_duration);
    EXPECT_EQ(reads[1], own_duration) << "the figure went on counting after the load completed";
}

}  // namespace
}  // namespace narvo
