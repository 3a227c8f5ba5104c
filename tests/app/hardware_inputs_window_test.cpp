// The Hardware Inputs window and the DBC/Bus popup in the real window on a
// virtual X display of its own, with a log of 1,234 received frames and some
// sent ones on Bus 1 on show: the simulator row says it replays the received
// frames, the copy that Dup makes on
// Bus 2 says it sends a counter frame, and the DBC/Bus popup then lists Bus 2
// (a configured bus) before any frame arrives on it. The last screen is kept
// for a look (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/window/glfw_window.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"
#include "support/asc_writer.hpp"
#include "support/drawn_text.hpp"
#include "support/kept_screens.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

void write_one_bus_log(const fs::path& path, int frames) {
    test::AscWriter log(path);
    for (int i = 0; i < frames; ++i) {
        log.frame(0.001 * (i + 1), 1, 0x100 + i % 3, 0x01, 0x02);
        if (i % 4 == 0) log.sent_frame(0.001 * (i + 1), 1, 0x200, 0x01, 0x02);
    }
    log.error_frame(0.5, 1);
}

class HardwareInputsWindow : public test::XvfbWindowTest {};

TEST_F(HardwareInputsWindow, TheSimulatorRowSaysWhatItReplaysAndADupBusGetsADbcRow) {
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path log = dir_ / "one_bus.asc";
    write_one_bus_log(log, 1'234);

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    start_log_load_from_path(app, log);
    ASSERT_TRUE(test::settle_log_load(app));

    std::vector<std::string> failures;
    const auto fail = [&](std::string text) { failures.push_back(std::move(text)); };
    const auto close = [&] { test::close_analyzer_window(app); };
    std::vector<test::WindowStep> steps = {
        {"the window drawn", [&] { return app.top.hardware_button_rect.has_value(); },
         [&] { test::open_hardware_inputs(app); }},
        test::hardware_inputs_drawn([] {}),
        {"the simulator row saying what it replays", [&] { return test::drawn("##hardware_inputs", "replays the 1,234 received frames on show"); },
         [&] {
             // What the row's Dup button asks for.
             HardwareWindowRequests dup;
             dup.duplicate_row = 0;
             apply_row_requests(app.hardware_channels, app.buses, dup, DiscoveryView{});
         }},
        {"the copy made by Dup", [&] { return app.hardware_channels.size() == 2 && test::drawn("##hardware_inputs", "sends a counter frame"); },
         [&] {
             if (app.hardware_channels[1].logical_bus != 2) fail(fmt::format("Dup made Bus {}", app.hardware_channels[1].logical_bus));
             if (!test::drawn("##hardware_inputs", "sends a counter frame")) fail("the copy on Bus 2 does not say it sends a counter frame");
             if (test::drawn_at("##hardware_inputs", "replays the 1,234 received frames on show").size() != 1) fail("not one row replays the log");
             app.top.hardware_window_open = false;
             app.top.dbc_popup_open = true;
         }},
        {"the DBC/Bus popup", [&] { return test::window_named("##dbc_bus_popup") != nullptr && test::drawn("##dbc_bus_popup", "Bus 1"); },
         [&] {
             if (!test::drawn("##dbc_bus_popup", "Bus 2")) fail("the DBC/Bus popup does not list Bus 2, which an input is configured on");
             (void)test::write_png(test::read_back_buffer(), keep / "dbc_popup_configured_bus.png");
             close();
         }},
    };
    test::WindowSteps walk(std::move(steps), {.first_frame = 3, .frames_between = 4, .patience = std::chrono::seconds(30)},
                           failures, close, [] { return std::string(); });
    WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [hardware inputs]";
    walk.run_analyzer(app, options, hooks);
}

}  // namespace
}  // namespace narvo
