// The top panel's real drawing code driven headless: what a click opens, what
// it changes in the window record, and that everything stays inside a small window.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "dbc/sample_dbc.hpp"
#include "session/chunk_format.hpp"
#include "session/test_support.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/window_app.hpp"
#include "ui/top_panel/model.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/palette.hpp"

namespace narvo {
namespace {

class TopPanel : public HeadlessWindowBase {
protected:
    // The id of an item of the top panel, as the panel pushes its ids.
    static ImGuiID panel_item_id(std::initializer_list<const char*> path) {
        ImGuiID id = ImGui::FindWindowByName("##narvo_main")->ID;
        id = ImHashStr("top_panel", 0, id);
        for (const char* part : path) id = ImHashStr(part, 0, id);
        return id;
    }
    // Finds an item by hovering along the panel's first row.
    std::optional<ImVec2> find_item(ImGuiID id) {
        const float y = 5 + 6 + 13;  // the middle of the first row's buttons
        const float width = ImGui::GetIO().DisplaySize.x;
        for (float x = 2; x < width; x += 4) {
            frame(ImVec2(x, y), false);
            if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame == id || ImGui::GetCurrentContext()->HoveredId == id) {
                return ImVec2(x + 2, y);
            }
        }
        return std::nullopt;
    }
    static bool window_shown(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active && !w->Hidden;
    }
    // The top of the popup stack is shown (not only opened).
    static bool popup_shown() {
        const auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return !stack.empty() && stack.back().Window && stack.back().Window->Active && !stack.back().Window->Hidden;
    }
    // Every shown window (tooltips aside) inside the display.
    static void expect_windows_inside_display() {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_Tooltip)) continue;
            EXPECT_GE(w->Pos.x, -0.5f) << w->Name;
            EXPECT_GE(w->Pos.y, -0.5f) << w->Name;
            EXPECT_LE(w->Pos.x + w->Size.x, display.x + 0.5f) << w->Name;
            EXPECT_LE(w->Pos.y + w->Size.y, display.y + 0.5f) << w->Name;
        }
        // The main window's items (top panel and workspaces bar) end inside it.
        EXPECT_LE(ImGui::FindWindowByName("##narvo_main")->ContentSizeIdeal.x, display.x + 0.5f);
    }
};

TEST_F(TopPanel, TheHardwareButtonOpensTheInputsWindowOnOneClickAndAnOutsideClickClosesIt) {
    ASSERT_TRUE(app.top.hardware_button_rect.has_value());
    const ScreenRect button = *app.top.hardware_button_rect;
    click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
    EXPECT_TRUE(app.top.hardware_window_open);
    EXPECT_TRUE(window_shown("##hardware_inputs")) << "shown within the click's frames";
    expect_windows_inside_display();
    // Discovery ran once for the first opening.
    EXPECT_TRUE(app.top.discovery.in_progress || app.top.discovery.done);
    click(ImVec2(600, 790));
    EXPECT_FALSE(app.top.hardware_window_open);
    // The button toggles: open, then closed again by the same button.
    click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
    click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
    EXPECT_FALSE(app.top.hardware_window_open);
}

TEST_F(TopPanel, AConnectedXcpSessionClosesTheInputsWindowAndDisablesTheButton) {
    ASSERT_TRUE(app.top.hardware_button_rect.has_value());
    const ScreenRect button = *app.top.hardware_button_rect;
    const ImVec2 centre((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2);
    click(centre);
    ASSERT_TRUE(app.top.hardware_window_open);
    session_view(app.xcp, "xcp_1").connection = XcpConnectionState::DaqReady;
    frame(ImVec2(-100, -100), false);
    EXPECT_FALSE(app.top.hardware_window_open);
    click(centre);
    EXPECT_FALSE(app.top.hardware_window_open);
    // Connecting is not connected yet.
    session_view(app.xcp, "xcp_1").connection = XcpConnectionState::Connecting;
    click(centre);
    EXPECT_TRUE(app.top.hardware_window_open);
}

TEST_F(TopPanel, AViewButtonOpensATabInTheActiveWorkspace) {
    const auto at = find_item(panel_item_id({"view", "🎯", "##view"}));
    ASSERT_TRUE(at.has_value()) << "the Calibration button";
    click(*at);
    EXPECT_TRUE(app.active_workspace().dock_state.find_tab({TabKind::Calibration, 1}).has_value());
    click(*at);
    EXPECT_TRUE(app.active_workspace().dock_state.find_tab({TabKind::Calibration, 2}).has_value());
}

// The View menu holds every tab kind once, each button with its kind's icon and name.
TEST(TopPanelViewMenu, AButtonPerTabKind) {
    std::set<TabKind> kinds;
    for (const ViewMenuEntry& entry : view_menu_entries()) kinds.insert(entry.kind);
    EXPECT_EQ(view_menu_entries().size(), 10u);
    EXPECT_EQ(kinds.size(), 10u);
    const AnalyzerApp app;
    const TopPanelInputs in = top_panel_inputs(app);
    ASSERT_EQ(in.view_buttons.size(), 10u);
    // The menu's order, with a separator before the Signal Tree, the Signal Graph and the Log Stream.
    std::vector<std::string> order;
    for (const ViewButton& button : in.view_buttons) order.push_back((button.separator_before ? "| " : "") + button.hover);
    EXPECT_EQ(order, (std::vector<std::string>{"Log Monitor", "Console", "| Signal Tree", "| Signal Graph", "Transmit", "Script",
                                               "| Log Stream", "Calibration", "App Builder", "AI Assistant"}));
    EXPECT_EQ(in.view_buttons[1].icon, "\U0001F5A5");
    EXPECT_EQ(in.view_buttons[1].hover, "Console");
    EXPECT_EQ(in.view_buttons[8].hover, "App Builder");
    EXPECT_EQ(in.view_buttons[0].positions, (std::vector<std::size_t>{0, 1, 2, 3})) << "every workspace holds a Log Monitor";
}

TEST_F(TopPanel, TheMeasurementButtonCountsArmedPeriodicRowsOfEveryTransmitTab) {
    auto row = [](TxMode mode, bool armed) {
        TxMessageRow r;
        r.mode = mode;
        r.periodic_armed = armed;
        return r;
    };
    app.transmit.tx_editor_states[1].rows = {row(TxMode::Periodic, true), row(TxMode::Periodic, false), row(TxMode::Manual, true)};
    app.transmit.tx_editor_states[3].rows = {row(TxMode::Periodic, true), row(TxMode::Periodic, true)};
    const MeasurementButtonState state = measurement_button_state(false, false, top_panel_inputs(app).armed);
    EXPECT_EQ(state.face, "▶ [M, T]");
    EXPECT_EQ(state.hover, "Start Measurement\nTransmit Armed: 3 periodic message(s)");
}

// The Recent Projects menu is made when it is shown: a click shows every recent project.
TEST_F(TopPanel, TheRecentProjectsButtonShowsTheRecentProjects) {
    testing::TempDir dir;
    app.project.recent_projects = {(dir / "first/engine_bench.nrvfg").string(), (dir / "second/brake_rig.nrvfg").string()};
    const auto at = find_item(panel_item_id({"project", "##recent"}));
    ASSERT_TRUE(at.has_value());
    click(*at);
    ASSERT_TRUE(popup_shown());
    std::string drawn;
    const ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    for (const test::DrawnLine& line : test::drawn_glyph_lines({popup->DrawList})) drawn += line.text + "\n";
    EXPECT_NE(drawn.find("engine_bench"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("brake_rig"), std::string::npos) << drawn;
}

TEST_F(TopPanel, TheBellAcknowledgesAndItsPanelOpensOnTheClick) {
    push_console_line(app, ConsoleLevel::Warning, "first");
    push_console_line(app, ConsoleLevel::Normal, "second");
    const auto bell = find_item(panel_item_id({"🔔"}));
    ASSERT_TRUE(bell.has_value());
    click(*bell);
    EXPECT_EQ(app.seen_console_lines, 2u);
    EXPECT_TRUE(popup_shown());
    click(*bell);
    EXPECT_FALSE(ImGui::IsPopupOpen("##notifications", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        << "a second click on the bell closes its panel";
}

// The information button is tinted red, outlined and drawn in red while the
// update status has news or a problem, and its hover text says which.
TEST_F(TopPanel, TheInformationButtonsTintAndHoverFollowTheUpdateStatus) {
    namespace us = update_status;
    struct Case {
        UpdateStatus status;
        const char* hover;  // blanks left out
        bool attention;
    };
    const std::vector<Case> cases = {
        {us::Idle{}, "NarvoInformation", false},
        {us::Checking{}, "NarvoInformation", false},
        {us::UpToDate{}, "NarvoInformation", false},
        {us::Available{.version = "9.9.9", .delivery = {}}, "NarvoInformation-newupdateinformation", true},
        {us::Downloading{}, "NarvoInformation-newupdateinformation", true},
        {us::ReadyToInstall{.installer = {.path = "/tmp/installer", .sha256 = "00"}}, "NarvoInformation-newupdateinformation", true},
        {us::CheckFailed{.message = "offline"}, "NarvoInformation-updateproblem", true},
        {us::DownloadFailed{.message = "offline"}, "NarvoInformation-updateproblem", true},
    };
    const auto info = find_item(panel_item_id({"##info"}));
    ASSERT_TRUE(info.has_value());
    // The points drawn in `colour` within the button's 28 x 26 points around the pointer.
    const auto drawn_near = [&](ImU32 colour) {
        std::vector<ImVec2> points;
        for (const ImDrawList* list : test::lists_of("##narvo_main")) {
            for (const ImDrawVert& v : list->VtxBuffer) {
                if (v.col == colour && std::abs(v.pos.x - info->x) <= 30 && std::abs(v.pos.y - info->y) <= 14) points.push_back(v.pos);
            }
        }
        return points;
    };
    // Whether the letter i in its circle is drawn in red: red points within
    // the circle's 7 points of the centre of the red outline.
    const auto red_symbol = [&] {
        const std::vector<ImVec2> red = drawn_near(to_imgui(palette::alert_error));
        if (red.empty()) return false;
        ImRect box(red.front(), red.front());
        for (const ImVec2 p : red) box.Add(p);
        const ImVec2 c = box.GetCenter();
        return std::ranges::any_of(red, [&](ImVec2 p) { return std::hypot(p.x - c.x, p.y - c.y) < 8.5f; });
    };
    for (const Case& c : cases) {
        app.top.update_status = c.status;
        frame(*info, false);
        frame(*info, false);
        std::string hover;
        for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) hover += line;
        EXPECT_EQ(hover, c.hover) << c.status.index();
        frame({-100, -100}, false);
        EXPECT_EQ(!drawn_near(to_imgui(palette::alert_error_tint)).empty(), c.attention) << "the tint, status " << c.status.index();
        EXPECT_EQ(!drawn_near(to_imgui(palette::alert_error)).empty(), c.attention) << "the red outline, status " << c.status.index();
        EXPECT_EQ(red_symbol(), c.attention) << "the red symbol, status " << c.status.index();
    }
}

TEST_F(TopPanel, ADbcIsLoadedForBus1FromTheDbcBusPopup) {
    testing::TempDir dir;
    const std::filesystem::path dbc = dir / "sample.dbc";
    std::ofstream(dbc) << test_support::kSampleDbc;
    ASSERT_TRUE(app.top.dbc_button_rect.has_value());
    const ScreenRect button = *app.top.dbc_button_rect;
    click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
    ASSERT_TRUE(app.top.dbc_popup_open);
    EXPECT_TRUE(window_shown("##dbc_bus_popup"));
    // "Open" in the row of Bus 1 asks for a file; the dialog's answer loads it.
    // That row is the first with three controls: the alias field, "Open" and "Clear".
    ImGuiWindow* popup = ImGui::FindWindowByName("##dbc_bus_popup");
    std::optional<ImVec2> open_button;
    for (float y = popup->Pos.y + 40; y < popup->Pos.y + popup->Size.y && !open_button; y += 4) {
        std::vector<std::pair<ImGuiID, ImVec2>> items;
        for (float x = popup->Pos.x + 2; x < popup->Pos.x + popup->Size.x * 0.7f; x += 6) {
            frame(ImVec2(x, y), false);
            const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
            if (hovered && (items.empty() || items.back().first != hovered)) items.emplace_back(hovered, ImVec2(x + 2, y));
        }
        if (items.size() == 3) open_button = items[1].second;
    }
    ASSERT_TRUE(open_button.has_value());
    click(*open_button);
    ASSERT_FALSE(app.dialogs.empty()) << "the open dialog is up";
    ASSERT_TRUE(app.dialogs.answer_files({dbc}));
    frame({-100, -100}, false);
    ASSERT_TRUE(app.buses.databases().contains(1));
    EXPECT_EQ(app.buses.databases().at(1)->path, dbc);
    EXPECT_NE(app.console_lines.back().text.find("for Bus 1"), std::string::npos) << app.console_lines.back().text;
    // A click elsewhere closes the popup.
    click(ImVec2(600, 790));
    EXPECT_FALSE(app.top.dbc_popup_open);
}

// A finished job's "Complete (...)" shows with a repaint asked for the
// moment it goes, and the frame drawn at that moment no longer shows it. The
// clock is stepped by moving the job's finish back.
TEST_F(TopPanel, AFinishedStatusShowsUntilItsLingerAndTheFrameThatEndsItDrawsItGone) {
    const auto now = std::chrono::steady_clock::now();
    app.progress = ProgressStatus{ProgressStatus::Counted{10, 10}, "Reading log file", now - std::chrono::seconds(1), now};
    window.repaints = 0;
    idle();
    EXPECT_TRUE(test::drawn("##narvo_main", "Complete(100%")) << "a job that just finished says so";
    EXPECT_GT(window.repaints, 0) << "a frame is asked for the moment the status goes";

    // The linger has passed by the next frame.
    app.progress->finished_at = *app.progress->finished_at - kFinishedProgressLinger - std::chrono::milliseconds(1);
    frame({-100, -100}, false);
    EXPECT_FALSE(test::drawn("##narvo_main", "Complete(")) << "the frame drawn once the status went still shows it";
    EXPECT_FALSE(app.progress.has_value());
}

// A job that failed says so in the error colour, and nothing says it completed.
TEST_F(TopPanel, AFailedJobsStatusIsDrawnInTheErrorColour) {
    const auto now = std::chrono::steady_clock::now();
    app.progress = ProgressStatus{ProgressStatus::Counted{0, 100}, "Saving BLF", now - std::chrono::seconds(1), now,
                                  JobOutcome::Failed};
    idle();
    const auto red = test::drawn_lines(test::lists_of("##narvo_main"), to_imgui(palette::error_text));
    EXPECT_TRUE(std::ranges::any_of(red, [](const std::string& line) { return line.find("Failed(1.0s)") != std::string::npos; }));
    EXPECT_FALSE(test::drawn("##narvo_main", "Complete("));
}

// A recording a write error stopped is the status line, in the error colour,
// while the measurement runs.
TEST_F(TopPanel, AStoppedRecordingIsDrawnInTheErrorColourWhileTheMeasurementRuns) {
    using namespace std::chrono_literals;
    const testing::TempDir dir;
    test::use_one_simulated_input(app, dir.path() / "temp");
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    {
        test::DiskFault full(0, ENOSPC);
        const std::vector<CanFrame> batch(kMaxGroupFrames, new_can_frame(0x10, std::vector<std::uint8_t>(8, 1), 1));
        app.measurement->ingest_live_frames(batch);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!app.measurement->recording_failure() && std::chrono::steady_clock::now() < deadline) {
            idle();
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(app.measurement->recording_failure().has_value());
    }
    // Room for the whole line (the panel lays out by the frame before).
    ImGui::GetIO().DisplaySize = ImVec2(3000, 800);
    idle();
    idle();
    const auto red = test::drawn_lines(test::lists_of("##narvo_main"), to_imgui(palette::error_text));
    EXPECT_TRUE(std::ranges::any_of(red, [](const std::string& line) {
        return line.starts_with("Recordingstopped:Nospaceleftondevice(oserror28)in");
    })) << "drawn in red: " << ::testing::PrintToString(red);
    EXPECT_FALSE(test::drawn("##narvo_main", "Collectinglog"));
    stop_measurement(app);
}

TEST_F(TopPanel, NothingLeavesASmallWindow) {
    ImGui::GetIO().DisplaySize = ImVec2(640, 480);
    app.workspaces[0].name = std::string(200, 'W');
    for (int i = 0; i < 4; ++i) app.workspaces.push_back(Workspace{"Workspace with a long name " + std::to_string(i), dock::DockState::empty()});
    for (int i = 0; i < 4; ++i) frame({-100, -100}, false);
    expect_windows_inside_display();
    ASSERT_TRUE(app.top.hardware_button_rect.has_value());
    EXPECT_LE(app.top.hardware_button_rect->x1, 640.0f);
    const ScreenRect button = *app.top.hardware_button_rect;
    click(ImVec2((button.x0 + button.x1) / 2, (button.y0 + button.y1) / 2));
    ASSERT_TRUE(window_shown("##hardware_inputs"));
    expect_windows_inside_display();
}

}  // namespace
}  // namespace narvo
