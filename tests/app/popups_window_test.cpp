// The window's popups in the real window on a virtual X display of its own,
// with a log of two buses whose error frames are all on Bus 1: Escape closes
// the DBC/Bus popup, the Log Monitor's filter and export popups, the top
// panel's Frame Summary popup, the Log Monitor's signal popup of a frame
// (opened by a rest on its data bytes, where it then stays closed, or by
// Space) and the Hardware Inputs window; a press outside a popup only closes
// it, even on the measurement button; the filter popup keeps its buses, its
// size and the place of Apply when "Normal" is unticked. The last screen is kept for a look
// (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/steps/measurement.hpp"
#include "app/window/glfw_window.hpp"
#include "support/asc_writer.hpp"
#include "support/kept_screens.hpp"
#include "support/drawn_text.hpp"
#include "support/window_app.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The data bytes of every frame of the log below, as written and as drawn (without blanks).
constexpr const char* kRowBytes = "11 22 33 44 55 66 77 88";
constexpr const char* kRowBytesDrawn = "1122334455667788";

// 300 frames alternating between Bus 1 and Bus 2, with three error frames on Bus 1.
void write_two_bus_log(const fs::path& path) {
    test::AscWriter log(path);
    for (int i = 0; i < 300; ++i) {
        const double t = 0.01 * (i + 1);
        log.frame(t, 1 + i % 2, 0x100 + i % 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88);  // as kRowBytes reads
        if (i % 100 == 50) log.error_frame(t + 0.0001, 1);
    }
}

// The line drawn in the window (and its children) that holds `text`, blanks left out.
std::optional<test::DrawnLine> line_with(const std::vector<const ImDrawList*>& lists, std::string_view text) {
    std::string wanted;
    for (const char c : text) {
        if (c != ' ') wanted += c;
    }
    for (test::DrawnLine& line : test::drawn_glyph_lines(lists)) {
        if (line.text.find(wanted) != std::string::npos) return line;
    }
    return std::nullopt;
}

class PopupsWindow : public test::XvfbWindowTest {};

TEST_F(PopupsWindow, EscapeClosesThemAndAPressOutsideOnlyClosesThem) {
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path log = dir_ / "two_buses.asc";
    write_two_bus_log(log);

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");
    start_log_load_from_path(app, log);
    ASSERT_TRUE(test::settle_log_load(app));

    std::vector<std::string> failures;
    const auto fail = [&](std::string text) { failures.push_back(std::move(text)); };
    const auto close = [&] { test::close_analyzer_window(app); };
    const auto measurement_button = [&] {
        const ScreenRect& r = *app.top.measurement_button_rect;
        return ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    };
    const auto escape = [&] { xdotool({"key", "Escape"}); };
    const auto click_glyph = [&](ImWchar codepoint) {
        const auto at = test::glyph_centre("LogView(1)", codepoint);
        if (!at) return fail(fmt::format("the Log Monitor draws no U+{:04X}", unsigned(codepoint)));
        click_at(*at);
    };
    const auto popup_shows = [&](std::string_view text) { return test::top_popup() != nullptr && line_with({test::top_popup()->DrawList}, text); };
    const auto dbc_popup_shown = [&] { return app.top.dbc_popup_open && test::window_named("##dbc_bus_popup") != nullptr; };
    const auto signal_popup_shown = [&] { return test::window_named("##log_signal_detail") != nullptr; };
    double escape_time = 0;

    // What the filter popup showed before "Normal" was unticked: its size and the top of Apply.
    ImVec2 filter_size;
    float apply_top = 0;

    std::vector<test::WindowStep> steps = {
        {"the log in the Log Monitor", [&] { return line_with(test::lists_of("LogView(1)"), "Bus 2").has_value(); },
         [&] { app.top.dbc_popup_open = true; }},
        {"the DBC/Bus popup", dbc_popup_shown, escape},
        {"the DBC/Bus popup closed by Escape", [&] { return !app.top.dbc_popup_open; },
         [&] { app.top.dbc_popup_open = true; }},
        {"the DBC/Bus popup again", dbc_popup_shown, [&] { click_at(measurement_button()); }},
        {"the DBC/Bus popup closed by a press outside", [&] { return !app.top.dbc_popup_open; }, [&] { click_glyph(U'▽'); }},
        {"the filter popup", [&] { return popup_shows("Apply") && popup_shows("Bus 2"); },
         [&] {
             filter_size = test::top_popup()->Size;
             apply_top = line_with({test::top_popup()->DrawList}, "Apply")->top;
             const auto normal = line_with({test::top_popup()->DrawList}, "Normal");
             // The checkbox's square is left of its label.
             click_at(ImVec2(normal->lefts.front() - ImGui::GetFrameHeight() / 2, normal->top + ImGui::GetFontSize() / 2));
         }},
        {"\"Normal\" unticked", [&] { return !app.log_monitor.tabs.at(1).draft_filter.include_normal && popup_shows("Pending changes"); },
         [&] {
             (void)test::write_png(test::read_back_buffer(), keep / "filter_popup_error_only.png");
             if (!popup_shows("Bus 2")) fail("the filter popup dropped Bus 2 when \"Normal\" was unticked");
             if (test::top_popup()->Size.x != filter_size.x || test::top_popup()->Size.y != filter_size.y) {
                 fail(fmt::format("the filter popup changed its size from {}x{} to {}x{}", filter_size.x, filter_size.y,
                                  test::top_popup()->Size.x, test::top_popup()->Size.y));
             }
             if (const auto apply = line_with({test::top_popup()->DrawList}, "Apply"); !apply || apply->top != apply_top) {
                 fail(fmt::format("Apply moved from {} to {}", apply_top, apply ? apply->top : -1.0f));
             }
             escape();
         }},
        {"the filter popup closed by Escape", [&] { return test::top_popup() == nullptr; }, [&] { click_glyph(U'⬆'); }},
        {"the export popup", [&] { return popup_shows("Export Log File"); }, escape},
        {"the export popup closed by Escape", [&] { return test::top_popup() == nullptr; },
         [&] {
             const auto total = test::drawn_at("", "Total:");
             if (total.empty()) return fail("the top panel draws no \"Total:\"");
             click_at(ImVec2(total.front().x + 4, total.front().y + ImGui::GetFontSize() / 2));
         }},
        {"the Frame Summary popup", [&] { return popup_shows("Frame Summary"); }, escape},
        {"the Frame Summary popup closed by Escape", [&] { return test::top_popup() == nullptr; },
         [&] {
             // The pointer comes to rest on the first row's data bytes.
             const auto row = line_with(test::lists_of("LogView(1)"), kRowBytes);
             if (!row) return fail("the Log Monitor draws no row of data bytes");
             const std::size_t at = row->text.find(kRowBytesDrawn);
             glfwSetCursorPos(glfwGetCurrentContext(), row->lefts[at] + 4, row->top + ImGui::GetFontSize() / 2);
         }},
        {"the frame's signal popup opened by the rest", signal_popup_shown,
         [&] {
             escape();
             escape_time = ImGui::GetTime();
         }},
        {"the signal popup closed by Escape, and kept closed while the pointer rests past the open delay",
         [&] {
             if (signal_popup_shown()) {
                 fail("the signal popup closed by Escape opened again under the resting pointer");
                 return true;
             }
             return ImGui::GetTime() - escape_time > 1.5;
         },
         [&] {
             // A click on the first row's time selects its frame (away from the data bytes), then Space.
             const auto row = line_with(test::lists_of("LogView(1)"), kRowBytes);
             click_at(ImVec2(row->lefts.front() + 4, row->top + ImGui::GetFontSize() / 2));
         }},
        {"the first frame selected", [&] { return app.log_monitor.tabs.at(1).selected_frame.has_value(); },
         [&] { xdotool({"key", "space"}); }},
        {"the signal popup opened by Space", signal_popup_shown, escape},
        {"the signal popup closed by Escape", [&] { return !signal_popup_shown(); }, [&] { click_glyph(U'▽'); }},
        {"the filter popup again", [&] { return popup_shows("Apply"); }, [&] { click_at(measurement_button()); }},
        {"the filter popup closed by a press outside", [&] { return test::top_popup() == nullptr; },
         [&] { test::open_hardware_inputs(app); }},
        test::hardware_inputs_drawn(escape),
        {"the Hardware Inputs window closed by Escape", [&] { return !app.top.hardware_window_open; },
         [&] {
             if (app.measurement_running) fail("a press that closed a popup started a measurement");
             // The same press with no popup open starts one: the presses above landed on the button.
             click_at(measurement_button());
         }},
        {"the measurement started by the button", [&] { return app.measurement_running; }, [&] { stop_measurement(app); }},
        {"the measurement stopped", [&] { return !app.measurement->is_measuring(); }, close},
    };

    test::walk_popups(app, std::move(steps), failures, close, dir_, "Narvo [popups]");
}

}  // namespace
}  // namespace narvo
