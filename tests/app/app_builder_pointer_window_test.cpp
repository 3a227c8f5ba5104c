// The App Builder tab in the real window on a virtual display, driven by
// pointer events that go through the X server: a palette item dragged onto
// the logic canvas lands where it was dropped, though the widget canvas
// above it is larger than its panel; blocks added by clicks take free places
// beside it; a pasted app with several problems lists them all at once; a
// number field takes typing after one click and still drags.
// Screens are kept for a look (see support/kept_screens.hpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app_builder/factory.hpp"
#include "app/workspace.hpp"
#include "app/window/glfw_window.hpp"
#include "support/kept_screens.hpp"
#include "support/drawn_text.hpp"
#include "support/window_steps.hpp"
#include "support/xvfb_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::drawn;
using test::drawn_at;

// A block's name as the glyph reader finds it: an underscore sits a unit off
// its line's top and is read as a line of its own.
std::string without_underscores(std::string name) {
    std::erase(name, '_');
    return name;
}

// A pasted app whose widget binding names a bus without a DBC and whose
// link points at a missing block: a reference problem and an app problem.
constexpr const char* kFlawedApp = R"({"schema_version": 2, "title": "Flawed",
 "widgets": [{"id": 1, "name": "Speed", "kind": {"Gauge": {"label": "", "value": 0, "min": 0, "max": 1}},
              "binding": {"bus": 5, "message_id": 100, "signal": "X"}}],
 "blocks": [{"id": 2, "name": "S", "kind": "OnAppStart"},
            {"id": 3, "name": "E", "kind": "End"}],
 "connections": [{"from": 2, "to": 3}, {"from": 3, "to": 9}]})";

bool overlap(const GuiBlock& a, const GuiBlock& b) {
    return a.position[0] < b.position[0] + b.size[0] && b.position[0] < a.position[0] + a.size[0] &&
           a.position[1] < b.position[1] + b.size[1] && b.position[1] < a.position[1] + a.size[1];
}

class AppBuilderPointerWindow : public test::XvfbWindowTest {};

TEST_F(AppBuilderPointerWindow, PaletteDragsClicksAndAPastedAppUnderRealPointerEvents) {
    const fs::path keep = test::kept_screens_folder(dir_);
    AnalyzerApp app;
    app.open_view_tab(TabKind::AppBuilder);
    // The App Builder alone fills the workspace, as a user gives it room.
    app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::AppBuilder, 1}});
    GuiAppWorkspaceState& state = app.gui_app;
    state.widgets.clear();
    state.blocks.clear();
    state.connections.clear();
    state.selected_widget.reset();
    state.next_id = 1;
    const std::string title = state.title;

    std::vector<std::string> failures;
    const auto shoot = [&](const char* name) {
        if (!test::write_png(test::read_back_buffer(), keep / name)) failures.push_back(std::string("could not write ") + name);
    };
    // Screen points of window points: xdotool moves the pointer on the whole display.
    const auto on_screen = [](ImVec2 at) {
        int x = 0, y = 0;
        glfwGetWindowPos(glfwGetCurrentContext(), &x, &y);
        return std::pair(std::to_string(int(at.x) + x), std::to_string(int(at.y) + y));
    };
    const auto logic_canvas = [] { return test::window_named("gui_logic_canvas_scroll"); };
    const auto close = [&] { test::close_analyzer_window(app); };
    // The top left of block `index` on screen, from the canvas's scroll.
    const auto block_on_screen = [&](std::size_t index) {
        const ImGuiWindow* canvas = logic_canvas();
        return ImVec2(canvas->DC.CursorStartPos.x + state.blocks[index].position[0],
                      canvas->DC.CursorStartPos.y + state.blocks[index].position[1]);
    };
    const auto click_text = [&](std::string_view windows, std::string_view text) {
        const auto at = drawn_at(windows, text);
        if (at.empty()) return failures.push_back(fmt::format("\"{}\" is not drawn in {}", text, windows));
        const auto [x, y] = on_screen(ImVec2(at.front().x + 4, at.front().y + 6));
        xdotool({"mousemove", x, y, "click", "1"});
    };
    ImVec2 dropped_at;

    std::vector<test::WindowStep> steps = {
        // The drag as a hand makes it: press, two moves and the release, each
        // seen by frames of its own.
        {"the palette and the logic canvas drawn", [&] { return drawn("Logic Flow Items", "Click") && logic_canvas() != nullptr; },
         [&] {
             const ImVec2 item = drawn_at("Logic Flow Items", "Click").front();
             const ImGuiWindow* canvas = logic_canvas();
             dropped_at = ImVec2(canvas->Pos.x + 60, canvas->Pos.y + 20);
             const auto [x, y] = on_screen(ImVec2(item.x + 6, item.y + 6));
             xdotool({"mousemove", x, y, "mousedown", "1"});
         }},
        {"the palette item pressed", [&] { return GImGui->ActiveId != 0 && ImGui::IsMouseDown(ImGuiMouseButton_Left); },
         [&] {
             const auto [x, y] = on_screen(ImVec2(dropped_at.x - 40, dropped_at.y + 5));
             xdotool({"mousemove", x, y});
         }},
        {"the item dragged", [&] { return state.dragged_palette_kind.has_value(); },
         [&] {
             const auto [x, y] = on_screen(dropped_at);
             xdotool({"mousemove", x, y});
         }},
        {"the pointer over the logic canvas", [&] { return ImGui::GetIO().MousePos.x == dropped_at.x; },
         [&] { xdotool({"mouseup", "1"}); }},
        {"the dragged block made", [&] { return state.blocks.size() == 1 && drawn("gui_logic_canvas", "Click1"); },
         [&] {
             const ImVec2 corner = block_on_screen(0);
             if (std::abs(corner.x - dropped_at.x) > 1 || std::abs(corner.y - dropped_at.y) > 1)
                 failures.push_back(fmt::format("the block's corner is at {} {}, dropped at {} {}", corner.x, corner.y, dropped_at.x,
                                                dropped_at.y));
             click_text("Logic Flow Items", "Timer");
         }},
        {"a Timer block added by a click", [&] { return state.blocks.size() == 2; }, [&] { click_text("Logic Flow Items", "Timer"); }},
        {"a second Timer block added", [&] { return state.blocks.size() == 3 && drawn("gui_logic_canvas", "Timer2"); },
         [&] {
             shoot("app_builder_blocks.png");
             for (std::size_t a = 0; a < state.blocks.size(); ++a) {
                 for (std::size_t b = a + 1; b < state.blocks.size(); ++b) {
                     if (overlap(state.blocks[a], state.blocks[b]))
                         failures.push_back(fmt::format("{} overlaps {}", state.blocks[a].name, state.blocks[b].name));
                 }
             }
             // Each block's name is drawn inside its own box.
             for (std::size_t i = 0; i < state.blocks.size(); ++i) {
                 const ImVec2 corner = block_on_screen(i);
                 const auto names = drawn_at("gui_logic_canvas", without_underscores(state.blocks[i].name));
                 const bool inside = std::ranges::any_of(names, [&](const ImVec2& at) {
                     return at.x >= corner.x && at.x < corner.x + state.blocks[i].size[0] && at.y >= corner.y &&
                            at.y < corner.y + state.blocks[i].size[1];
                 });
                 if (!inside) failures.push_back(fmt::format("{} is not drawn in its box", state.blocks[i].name));
             }
             state.paste_text = kFlawedApp;
             click_text("gui_app_toolbar", "Paste AI App");
         }},
        {"the paste window open", [&] { return state.paste_window_open && drawn("gui_paste_window", "Validate & Preview"); },
         [&] { click_text("gui_paste_window", "Validate & Preview"); }},
        {"the problems listed", [&] { return state.paste_message.has_value() && drawn("gui_paste_window", "Connection points"); },
         [&] {
             shoot("app_builder_paste_problems.png");
             EXPECT_EQ(*state.paste_message,
                       "Connection points to missing block #9.\nWidget #1 (Speed) references Bus 5, which has no loaded DBC.");
             const auto block_line = drawn_at("gui_paste_window", "Connection points to missing block #9.");
             const auto widget_line = drawn_at("gui_paste_window", "Widget #1 (Speed) references Bus 5");
             const auto button = drawn_at("gui_paste_window", "Validate & Preview");
             if (block_line.empty() || widget_line.empty() || button.empty()) {
                 failures.push_back("the paste window does not draw both problems and its button");
             } else if (!(block_line.front().y < widget_line.front().y && widget_line.front().y < button.front().y)) {
                 failures.push_back("the problems are not listed one below the other above the button");
             }
             EXPECT_EQ(state.title, title) << "the app stays as it was";
             close();
         }},
    };

    test::WindowSteps walk(std::move(steps), {.first_frame = 5, .frames_between = 4, .patience = std::chrono::seconds(30)},
                           failures, close, [&] {
        (void)test::write_png(test::read_back_buffer(), keep / "app_builder_timed_out.png");
        return std::string(" (screen kept as app_builder_timed_out.png)");
    });
    WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [app builder]";
    options.width = 1240;
    options.height = 880;
    walk.run_analyzer(app, options, hooks);
}

// The Inspector's number fields of a TX action: one click on the bus (a
// plain number) or on the identifier (hexadecimal) and the digits typed
// after it replace the value; a press that drags the identifier sideways
// still changes it by dragging, and released on the field leaves it a number.
TEST_F(AppBuilderPointerWindow, ANumberFieldTakesTypingAfterOneClickAndStillDrags) {
    AnalyzerApp app;
    app.open_view_tab(TabKind::AppBuilder);
    app.active_workspace().dock_state = dock::DockState::with_tabs({TabId{TabKind::AppBuilder, 1}});
    GuiAppWorkspaceState& state = app.gui_app;
    create_gui_item(state, GuiPaletteKind::Action);
    std::get<GuiActionBlock>(state.blocks.back().kind).action = GuiSendFrameAction{9, 0x5A7, {0x11, 0x22}};
    const auto send = [&] { return std::get<GuiSendFrameAction>(std::get<GuiActionBlock>(state.blocks.back().kind).action); };
    const auto typing = [] { return GImGui->ActiveId != 0 && ImGui::GetIO().WantTextInput; };
    // The middle of a value drawn in the Inspector.
    const auto middle_of = [](const char* value) -> std::optional<ImVec2> {
        const auto at = drawn_at("gui_inspector_body", value);
        if (at.empty()) return std::nullopt;
        return ImVec2(at.front().x + ImGui::CalcTextSize(value).x / 2.0f, at.front().y + ImGui::GetFontSize() / 2.0f);
    };
    std::vector<std::string> failures;
    const auto close = [&] {
        app.exit_confirmed = true;
        glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    };
    const auto click_on = [&](const char* value) {
        const auto at = middle_of(value);
        if (!at) return failures.push_back(fmt::format("\"{}\" is not drawn in the Inspector", value));
        click_at(*at);
    };
    std::vector<test::WindowStep> steps = {
        {"the TX action's fields", [&] { return middle_of("5A7").has_value() && middle_of("9").has_value(); }, [&] { click_on("9"); }},
        {"the bus field taking text after one click", typing, [&] { xdotool({"type", "42"}); }},
        {"the bus typed", [&] { return typing() && drawn("gui_inspector_body", "42"); }, [&] { xdotool({"key", "Return"}); }},
        {"the bus set", [&] { return send().bus == 42 && !typing(); }, [&] { click_on("5A7"); }},
        {"the identifier field taking text after one click", typing, [&] { xdotool({"type", "123"}); }},
        {"the identifier typed", [&] { return typing() && drawn("gui_inspector_body", "123"); }, [&] { xdotool({"key", "Return"}); }},
        {"the identifier set", [&] { return send().id == 0x123 && !typing(); },
         [&] {
             const auto at = middle_of("123");
             if (!at) return failures.push_back("the identifier 123 is not drawn");
             // Beside the spot clicked to type it, so the press is no second
             // click of a double-click however quickly it follows.
             const float beside = ImGui::GetIO().MouseDoubleClickMaxDist * 2.0f;
             glfwSetCursorPos(glfwGetCurrentContext(), at->x - beside, at->y);
             xdotool({"mousedown", "1"});
         }},
        {"the identifier pressed", [&] { return GImGui->ActiveId != 0; }, [&] { xdotool({"mousemove_relative", "--", "20", "0"}); }},
        {"the identifier dragged up", [&] { return send().id > 0x123; }, [&] { xdotool({"mouseup", "1"}); }},
        {"the drag let go", [&] { return GImGui->ActiveId == 0; },
         [&] {
             EXPECT_FALSE(typing()) << "a drag leaves the field a number";
             EXPECT_EQ(send().bus, 42);
             close();
         }},
    };
    test::WindowSteps walk(std::move(steps), {.first_frame = 5, .frames_between = 3, .patience = std::chrono::seconds(20)}, failures,
                           close, [&] { return fmt::format(" (bus {}, id {:X})", send().bus, send().id); });
    const WindowTestHooks hooks = walk.hooks(dir_);
    WindowOptions options;
    options.title = "Narvo [app builder fields]";
    options.width = 1240;
    options.height = 880;
    walk.run_analyzer(app, options, hooks);
}

}  // namespace
}  // namespace narvo
