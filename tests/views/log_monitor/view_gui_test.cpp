// Drives the Log Monitor's real drawing code headless through the window's
// update: scrolling, arrow keys, row clicks, the signal-detail popup and the
// metrics file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/project_flow.hpp"
#include "app/buses.hpp"
#include "app/top_panel.hpp"
#include "app/window_port.hpp"
#include "ui/style.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/signal_detail.hpp"
#include "loading/progress.hpp"
#include "logfile/export.hpp"
#include "support/drawn_text.hpp"
#include "support/log_test_support.hpp"
#include "support/metrics_file.hpp"
#include "support/null_window.hpp"
#include "support/scoped_env.hpp"
#include "support/whole_log.hpp"
#include "support/window_app.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

// Message 0 with one signed byte whose values have texts: alike ones, one
// with a space, one below zero and one holding a byte that is not UTF-8.
constexpr std::string_view kChoicesDbc =
    "VERSION \"\"\n\nBU_:\n\n"
    "BO_ 0 Foo: 8 Vector__XXX\n SG_ Foo : 0|8@1- (1,0) [-128|127] \"\" Vector__XXX\n\n"
    "VAL_ 0 Foo 6 \"reserved\" 5 \"reserved\" 4 \"unused 2\" 3 \"unused\" 2 \"unused\" 1 \"#%=*\xE4'\" "
    "0 \"With space\" -5 \"A negative value\" ;\n";

constexpr int kKeySpace = 303;

class LogMonitorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = start_headless_imgui(ImVec2(1200, 800), true);
        io.KeyMap[ImGuiKey_DownArrow] = kDown;
        io.KeyMap[ImGuiKey_UpArrow] = kUp;
        io.KeyMap[ImGuiKey_Space] = kKeySpace;
        ui::apply_narvo_style();
        fill_frames();
        frame({-100, -100});
    }
    // One frame of message 0 on bus 1 every 100 ms: 10 frames a second.
    void fill_frames() {
        for (std::uint32_t i = 0; i < 5000; ++i) {
            CanFrame frame = new_can_frame(0, std::vector<std::uint8_t>{std::uint8_t(i % 7), 0, 0, 0, 0, 0, 0, 0}, 1);
            frame.timestamp_us = std::uint64_t{i} * 100'000;
            app.measurement->store().frame_list.push_back(frame);
        }
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame(ImVec2 mouse, bool down = false, float wheel = 0, int key = -1) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.MouseWheel = wheel;
        if (key >= 0) io.KeysDown[key] = true;
        ImGui::NewFrame();
        app.update(window);
        ImGui::Render();
        if (key >= 0) io.KeysDown[key] = false;
    }
    // The window whose name holds `part`, as last drawn.
    static ImGuiWindow* window_named(std::string_view part) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (w->WasActive && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
        }
        return nullptr;
    }
    // The text a window and its child windows (the table's sideways strip)
    // drew, only that in `colour` when one is given.
    static std::vector<std::string> drawn_lines(const ImGuiWindow& window, std::optional<ImU32> colour = std::nullopt) {
        std::vector<const ImGuiWindow*> windows = {&window};
        for (std::size_t w = 0; w < windows.size(); ++w) {
            for (const ImGuiWindow* child : windows[w]->DC.ChildWindows) {
                if (child->WasActive) windows.push_back(child);
            }
        }
        std::vector<const ImDrawList*> lists;
        for (const ImGuiWindow* drawn : windows) lists.push_back(drawn->DrawList);
        return test::drawn_lines(lists, colour);
    }
    // Presses a toolbar button of Log Monitor 1 by its label.
    void press_toolbar_button(const char* label) {
        const ImGuiWindow* body = window_named(format_tab_id({TabKind::LogMonitor, 1}));
        ASSERT_NE(body, nullptr);
        const int instance = 1;
        ImGui::ActivateItem(ImHashStr(label, 0, ImHashData(&instance, sizeof instance, body->ID)));
        frame(ImVec2(-100, -100));
        frame(ImVec2(-100, -100));
    }
    // Loads the DBC `text`, written to `file`, onto bus 1.
    void load_bus_1_dbc(const std::filesystem::path& file, std::string_view text) {
        std::ofstream(file) << text;
        auto database = load_dbc_file(file);
        ASSERT_TRUE(database.has_value()) << database.error();
        app.buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*database)));
    }
    void click(ImVec2 at) {
        frame(at);
        frame(at, true);
        frame(at);
    }
    void press(int key) {
        frame(ImVec2(-100, -100), false, 0, key);
        frame(ImVec2(-100, -100));
    }
    dock::Rect body() {
        auto& layout = app.active_workspace().dock_state;
        const auto at = layout.find_tab({TabKind::LogMonitor, 1});
        return layout.surfaces[at->surface].tree.nodes[at->node].viewport;
    }
    LogMonitorTabState& tab() { return app.log_monitor.tabs[1]; }
    // A point on the row halfway down the tab, in its Time cell: a click there
    // selects the row wherever the columns' borders are (a click within four
    // points of a border starts a column resize instead).
    ImVec2 row_point() {
        const dock::Rect area = body();
        return ImVec2(area.min.x + 40, (area.min.y + area.max.y) / 2);
    }
    // The box around every vertex drawn in exactly `colour` inside `area` in the last frame.
    static std::optional<ImRect> drawn_in(ImU32 colour, const dock::Rect& area) {
        std::optional<ImRect> box;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
                const bool inside =
                    v.pos.x >= area.min.x && v.pos.x <= area.max.x && v.pos.y >= area.min.y && v.pos.y <= area.max.y;
                if (v.col != colour || !inside) continue;
                if (!box) box = ImRect(v.pos, v.pos);
                else box->Add(v.pos);
            }
        }
        return box;
    }
    // The hover text shown in the last frame, blanks left out.
    static std::string tooltip() {
        std::string all;
        for (const std::string& line : test::drawn_lines(test::lists_of("##Tooltip"))) all += line;
        return all;
    }
    // A point of Log Monitor 1's toolbar whose hover text is `hover` (blanks left out).
    std::optional<ImVec2> toolbar_item_hovered_as(std::string_view hover) {
        frame(ImVec2(-100, -100));
        frame(ImVec2(-100, -100));
        const ImGuiWindow* tab_window = window_named(format_tab_id({TabKind::LogMonitor, 1}));
        if (tab_window == nullptr) return std::nullopt;
        const ImVec2 top = tab_window->Pos;
        for (float y = top.y + 4.0f; y < top.y + 40.0f; y += 12.0f) {
            for (float x = top.x + 4.0f; x < top.x + tab_window->Size.x; x += 4.0f) {
                frame(ImVec2(x, y));
                if (tooltip() == hover) return ImVec2(x, y);
            }
        }
        return std::nullopt;
    }
    // The signal popup when the last frame drew it.
    ImGuiWindow* popup() {
        ImGuiWindow* w = ImGui::FindWindowByName("##log_signal_detail");
        return w && w->Active ? w : nullptr;
    }

    AnalyzerApp app;
    NullWindow window;
};

// Without frames the table's place says "No log data available." while idle
// and "Waiting for log data..." while measuring; the export button is
// disabled while measuring, and its hover says why.
TEST_F(LogMonitorWindowTest, TheEmptyTextAndTheExportButtonFollowTheMeasurement) {
    app.measurement->store().frame_list.clear();
    const std::optional<ImVec2> export_at = toolbar_item_hovered_as("ExportLogasNarvo,BLF,ASC,TRC");
    ASSERT_TRUE(export_at) << "the export button's hover";
    struct Case {
        bool measuring;
        const char* empty_text;
        const char* hover;
        bool opens;
    };
    for (const Case c : {Case{true, "Waitingforlogdata...", "Logscannotbeexportedduringmeasurement.", false},
                         Case{false, "Nologdataavailable.", "ExportLogasNarvo,BLF,ASC,TRC", true}}) {
        app.measurement_running = c.measuring;
        frame(*export_at);
        frame(*export_at);
        const auto lines = drawn_lines(*window_named(format_tab_id({TabKind::LogMonitor, 1})));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.empty_text), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(tooltip(), c.hover);
        click(*export_at);
        frame(*export_at);
        EXPECT_EQ(test::drawn("", "Export Log File"), c.opens) << "the export menu, measuring " << c.measuring;
        frame(ImVec2(-100, -100));
    }
    // The scope chosen in the menu is what the menu shows when it opens again.
    const std::vector<ImVec2> include = test::drawn_at("", "Include XCP");
    ASSERT_FALSE(include.empty());
    click(ImVec2(include[0].x + 2, include[0].y + 6));
    EXPECT_TRUE(app.log_monitor.export_include_xcp);
    click(*export_at);
    frame(ImVec2(-100, -100));
    ASSERT_FALSE(test::drawn("", "Export Log File")) << "the menu closed";
    click(*export_at);
    frame(ImVec2(-100, -100));
    ASSERT_TRUE(test::drawn("", "Export Log File")) << "the menu opened again";
    EXPECT_TRUE(app.log_monitor.export_include_xcp);
}

// While a log loads, the empty table's place says so.
TEST_F(LogMonitorWindowTest, TheEmptyTextSaysALogIsLoading) {
    app.measurement->store().frame_list.clear();
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    app.log_loading.receiver = std::move(receiver);
    frame(ImVec2(-100, -100));
    frame(ImVec2(-100, -100));
    ASSERT_TRUE(app.log_loading.receiver.has_value()) << "the load still runs";
    const auto lines = drawn_lines(*window_named(format_tab_id({TabKind::LogMonitor, 1})));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loadinglogdata..."), lines.end()) << ::testing::PrintToString(lines);
    app.log_loading.receiver.reset();
}

// The filter button's hover counts the active criteria, and while measuring
// says the logs cannot be filtered.
TEST_F(LogMonitorWindowTest, TheFilterButtonsHoverCountsTheActiveCriteria) {
    const std::optional<ImVec2> filter_at = toolbar_item_hovered_as("FilterLogs");
    ASSERT_TRUE(filter_at) << "the filter button's hover";
    struct Case {
        const char* id_query;
        const char* data_query;
        bool measuring;
        const char* hover;
    };
    for (const Case c : {Case{"0", "", false, "FilterLogs(1active)"}, Case{"0", "00", false, "FilterLogs(2active)"},
                         Case{"0", "00", true, "Logscannotbefilteredduringmeasurement."}}) {
        tab().applied_filter.id_query = c.id_query;
        tab().applied_filter.data_query = c.data_query;
        app.measurement_running = c.measuring;
        frame(*filter_at);
        frame(*filter_at);
        EXPECT_EQ(tooltip(), c.hover) << c.id_query << " " << c.data_query << " " << c.measuring;
    }
}

// While measuring in frame mode the headers are plain labels: a click on one
// sorts nothing and its hover says nothing; idle, or in summary mode, a click
// on the bus header sorts by it and the hover says "Click to sort".
TEST_F(LogMonitorWindowTest, TheHeadersSortExceptWhileMeasuringInFrameMode) {
    struct Case {
        bool measuring;
        bool summary_mode;
        bool sorts;
    };
    for (const Case c : {Case{true, false, false}, Case{false, false, true}, Case{true, true, true}, Case{false, true, true}}) {
        app.measurement_running = c.measuring;
        tab().summary_mode = c.summary_mode;
        tab().sort_keys.clear();
        frame(ImVec2(-100, -100));
        frame(ImVec2(-100, -100));
        // The bus column's header, the first "Bus" from the top.
        const std::vector<ImVec2> buses = test::drawn_at(format_tab_id({TabKind::LogMonitor, 1}), "Bus");
        ASSERT_FALSE(buses.empty()) << "the bus header";
        const ImVec2 header(buses.front().x + 4, buses.front().y + 6);
        frame(header);
        frame(header);
        EXPECT_EQ(tooltip() == "Clicktosort", c.sorts) << "measuring " << c.measuring << ", summary " << c.summary_mode;
        click(header);
        frame(ImVec2(-100, -100));
        EXPECT_EQ(!tab().sort_keys.empty(), c.sorts) << "measuring " << c.measuring << ", summary " << c.summary_mode;
    }
    app.measurement_running = false;
}

// A preset's name in the filter popup loads it as the draft and applied
// filter; the cross beside a name deletes that preset only.
TEST_F(LogMonitorWindowTest, APresetLoadsByItsNameAndIsDeletedByItsCross) {
    LogFilter ids;
    ids.id_query = "0";
    LogFilter data;
    data.data_query = "00";
    app.log_monitor.filter_presets = {{"Ids", ids}, {"Data", data}};
    const std::optional<ImVec2> filter_at = toolbar_item_hovered_as("FilterLogs");
    ASSERT_TRUE(filter_at) << "the filter button's hover";
    click(*filter_at);
    frame(ImVec2(-100, -100));
    // A preset's row: its name, then its cross.
    const auto row = [](const std::string& name) -> std::optional<test::DrawnLine> {
        for (const test::DrawnLine& line : test::drawn_glyph_lines(test::lists_of("log_filter_presets"))) {
            if (line.text == name + "x") return line;
        }
        return std::nullopt;
    };
    const auto data_row = row("Data");
    ASSERT_TRUE(data_row) << "the Data preset's row";
    click(ImVec2(data_row->lefts[0] + 3, data_row->top + 6));
    EXPECT_EQ(tab().applied_filter.data_query, "00");
    EXPECT_EQ(tab().draft_filter.data_query, "00");
    EXPECT_EQ(tab().applied_filter.id_query, "");
    const auto ids_row = row("Ids");
    ASSERT_TRUE(ids_row) << "the popup stays open";
    click(ImVec2(ids_row->lefts.back() + 3, ids_row->top + 6));
    EXPECT_EQ(app.log_monitor.filter_presets, (std::vector<LogFilterPreset>{{"Data", data}}));
    EXPECT_EQ(tab().applied_filter.data_query, "00") << "deleting leaves the filter";
}

TEST_F(LogMonitorWindowTest, WheelScrollsClickSelectsArrowKeysStepOneSecond) {
    EXPECT_EQ(tab().scroll_fraction, 1.0);
    const dock::Rect area = body();
    const ImVec2 inside((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2);
    frame(inside, false, 1.0f);  // one line up: 15 rows
    frame(inside);
    EXPECT_LT(tab().scroll_fraction, 1.0);
    EXPECT_GT(tab().scroll_fraction, 0.99);

    click(row_point());
    ASSERT_TRUE(tab().selected_frame.has_value());
    const std::size_t picked = *tab().selected_frame;
    EXPECT_GT(picked, 4000u) << "the page shows the end of the list";
    EXPECT_EQ(app.active_workspace().dock_state.focused_tab(), (TabId{TabKind::LogMonitor, 1}));

    press(kDown);
    EXPECT_EQ(tab().selected_frame, picked + 10) << "one second later";
    press(kUp);
    press(kUp);
    EXPECT_EQ(tab().selected_frame, picked - 10);

    // A jump far back moves the page there and selects the nearest frame.
    tab().pending_time_jump = 12.34;
    frame(ImVec2(-100, -100));
    EXPECT_EQ(tab().selected_frame, 123u);
    EXPECT_LT(tab().scroll_fraction, 0.05);
}

TEST_F(LogMonitorWindowTest, SpaceOpensTheSignalPopupOfTheSelectedFrameDecodedWithItsDbc) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(load_bus_1_dbc(dir / "choices.dbc", kChoicesDbc));
    click(row_point());
    ASSERT_TRUE(tab().selected_frame.has_value());
    EXPECT_EQ(popup(), nullptr);
    press(kKeySpace);
    ASSERT_NE(popup(), nullptr);
    press(kKeySpace);
    EXPECT_EQ(popup(), nullptr);

    const CanFrame& shown = app.measurement->store().frame_list[*tab().selected_frame];
    const SignalDetail detail =
        signal_detail_of(shown, app.buses.database(1), app.buses.aliases());
    EXPECT_EQ(detail.title, "Bus 1    Foo (0x0)");
    ASSERT_EQ(detail.rows.size(), 1u);
    EXPECT_EQ(detail.rows[0].bits, "[b0-7]");
    const std::uint8_t raw = shown.data()[0];
    const std::map<int, std::string> texts{{0, "0 (With space)"}, {1, "1"}, {2, "2 (unused)"},   {3, "3 (unused)"},
                                           {4, "4 (unused 2)"},  {5, "5 (reserved)"}, {6, "6 (reserved)"}};
    EXPECT_EQ(detail.rows[0].value, texts.at(raw));
}

// A second's rest on a frame's Data cell opens its signal popup; Escape
// closes it until the pointer leaves the cell; a click on another row closes
// a popup Space opened.
TEST_F(LogMonitorWindowTest, ARestOnADataCellOpensItsPopupUntilEscape) {
    constexpr int kKeyEscape = 304;
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kKeyEscape;
    const dock::Rect area = body();
    const ImVec2 data_cell(area.max.x - 100, (area.min.y + area.max.y) / 2);
    const auto rest = [&](int frames) {
        for (int i = 0; i < frames; ++i) frame(data_cell);
    };
    rest(30);  // half a second
    EXPECT_EQ(popup(), nullptr) << "not before a second";
    rest(40);
    ASSERT_NE(popup(), nullptr);

    frame(data_cell, false, 0, kKeyEscape);
    rest(80);
    EXPECT_EQ(popup(), nullptr) << "closed by Escape while the pointer stays";
    frame(ImVec2(-100, -100));
    rest(70);
    EXPECT_NE(popup(), nullptr) << "open again after the pointer left and rested again";
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    EXPECT_EQ(popup(), nullptr) << "the pointer left the cell";

    click(row_point());
    ASSERT_TRUE(tab().selected_frame.has_value());
    press(kKeySpace);
    ASSERT_NE(popup(), nullptr);
    click(ImVec2(row_point().x, row_point().y - 3 * app.ui_tuning.log_monitor.table_row_height));
    frame(ImVec2(-100, -100));
    EXPECT_EQ(popup(), nullptr) << "a click on another row";
}

// An idle window draws only the frames it is asked for: a pointer that rests
// on a Data cell and moves no more still opens the popup a second later.
TEST_F(LogMonitorWindowTest, ARestingPointerOpensThePopupWithoutMovingAgain) {
    const dock::Rect area = body();
    const ImVec2 data_cell(area.max.x - 100, (area.min.y + area.max.y) / 2);
    // The window settles first: it draws until nothing asks for another frame.
    for (int settling = 0; settling < 300; ++settling) {
        (void)window.take_soonest();
        frame(ImVec2(-100, -100));
        if (!window.soonest) break;
    }
    ASSERT_FALSE(window.soonest.has_value()) << "an idle window keeps drawing";
    frame(data_cell);  // the pointer arrives: the last input event
    double slept_s = 0.0;
    for (int drawn = 0; drawn < 200 && popup() == nullptr; ++drawn) {
        const auto next = window.take_soonest();
        ASSERT_TRUE(next.has_value()) << "the window sleeps after " << slept_s << " s with the popup closed";
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = std::max(0.001f, static_cast<float>(next->count()) / 1000.0f);
        slept_s += io.DeltaTime;
        ImGui::NewFrame();
        app.update(window);
        ImGui::Render();
    }
    ASSERT_NE(popup(), nullptr);
    EXPECT_GE(slept_s, 0.99);
    EXPECT_LE(slept_s, 1.1);
}

// The first rest of a session opens a popup Dear ImGui has never drawn: it
// hides a new window for its first frame and sizes it from the frame before.
// The frames an idle window is asked for show it, visible, sized to its
// content and its columns apart, before the window sleeps again.
TEST_F(LogMonitorWindowTest, TheFirstRestOfASessionShowsThePopupLaidOutBeforeTheWindowSleeps) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(load_bus_1_dbc(dir / "choices.dbc", kChoicesDbc));
    const dock::Rect area = body();
    const ImVec2 data_cell(area.max.x - 100, (area.min.y + area.max.y) / 2);
    // The window settles first: the signal statistics the DBC starts end, the
    // status they leave goes as its linger would, and nothing asks for a frame.
    for (int settling = 0; settling < 100'000; ++settling) {
        (void)window.take_soonest();
        frame(ImVec2(-100, -100));
        if (app.progress && app.progress->finished_at) {
            expire_status(app.progress, *app.progress->finished_at + kFinishedProgressLinger + std::chrono::seconds(1));
        }
        if (!window.soonest) break;
        if (app.log_loading.signal_stats_receiver) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(window.soonest.has_value()) << "an idle window keeps drawing";
    ASSERT_EQ(ImGui::FindWindowByName("##log_signal_detail"), nullptr) << "the popup is new to this session";
    frame(data_cell);  // the pointer arrives: the last input event
    double slept_s = 0.0;
    int frames_open = 0;  // frames drawn since the popup's window first took part
    for (int drawn = 0; drawn < 200; ++drawn) {
        const auto next = window.take_soonest();
        if (!next) break;  // the window sleeps
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = std::max(0.001f, static_cast<float>(next->count()) / 1000.0f);
        slept_s += io.DeltaTime;
        ImGui::NewFrame();
        app.update(window);
        ImGui::Render();
        if (popup() != nullptr) ++frames_open;
    }
    ASSERT_FALSE(window.soonest.has_value()) << "the window keeps drawing with the popup open";
    EXPECT_GE(slept_s, 0.99);
    EXPECT_LE(slept_s, 1.1);
    EXPECT_LE(frames_open, 4);
    ImGuiWindow* shown = popup();
    ASSERT_NE(shown, nullptr) << "the window sleeps after " << slept_s << " s with the popup closed";
    EXPECT_FALSE(shown->Hidden) << "the popup is drawn hidden after " << frames_open << " frame(s)";
    const ImDrawData* data = ImGui::GetDrawData();
    EXPECT_NE(std::find(data->CmdLists, data->CmdLists + data->CmdListsCount, shown->DrawList), data->CmdLists + data->CmdListsCount)
        << "the popup is not on screen";
    const ImVec2 content = ImGui::CalcWindowNextAutoFitSize(shown);
    EXPECT_EQ(shown->Size.x, content.x);
    EXPECT_EQ(shown->Size.y, content.y);
    EXPECT_LE(shown->Pos.x + shown->Size.x, ImGui::GetIO().DisplaySize.x) << "placed by the size of its first frame";
    // The signal's row: its name, bit range and value one beside the other, inside the popup.
    const std::vector<test::DrawnLine> lines = test::drawn_glyph_lines({shown->DrawList});
    const auto row = std::find_if(lines.begin(), lines.end(), [](const test::DrawnLine& l) { return l.text.starts_with("Foo[b0-7]"); });
    ASSERT_NE(row, lines.end());
    EXPECT_GE(row->lefts[3] - row->lefts[0], ImGui::CalcTextSize("Foo").x);
    EXPECT_GE(row->lefts[9] - row->lefts[3], ImGui::CalcTextSize("[b0-7]").x);
    EXPECT_LT(row->lefts.back(), shown->Pos.x + shown->Size.x);
}

// A bus alias set in the DBC/Bus popup names the bus in the CH column, the
// copied rows and the signal popup, also once the project is saved and loaded.
TEST_F(LogMonitorWindowTest, TheBusAliasOfTheProjectNamesTheBusInTheRowsCopyAndSignalPopup) {
    testing::TempDir dir;
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    std::ofstream(dir / "body.dbc") << "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
                                       "BO_ 0 Foo: 8 ECU\n SG_ Level : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n";
    {
        AnalyzerApp saved;
        load_dbc_into_bus(saved, (dir / "body.dbc").string(), 1);
        DbcPopupRequests typed;
        typed.alias = std::pair(BusNumber{1}, std::string(" Powertrain "));
        apply_dbc_popup_requests(saved, typed);
        ASSERT_TRUE(save_project(saved, dir / "alias.nrvfg"));
    }
    load_project_into_app(app, dir / "alias.nrvfg");
    ASSERT_EQ(app.buses.aliases(), (BusAliasMap{{1, "Powertrain"}}));
    ASSERT_NE(app.buses.database(1), nullptr);
    fill_frames();
    frame(ImVec2(-100, -100));

    // CH column: every row of a frame names the bus by its alias.
    const ImGuiWindow* monitor = window_named(format_tab_id({TabKind::LogMonitor, 1}));
    ASSERT_NE(monitor, nullptr);
    std::size_t frame_rows = 0;
    std::vector<std::string> unnamed;
    for (const std::string& line : drawn_lines(*monitor)) {
        if (line.find("Rx0") == std::string::npos) continue;  // Dir and ID of a frame row: "Rx", "0"
        ++frame_rows;
        if (line.find("Powertrain") == std::string::npos || line.find("Bus1") != std::string::npos) unnamed.push_back(line);
    }
    EXPECT_GT(frame_rows, 10u);
    EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " rows, such as " << unnamed.front();

    // The copied rows: the CH column holds the alias.
    press_toolbar_button("📋");
    const std::string copied = ImGui::GetClipboardText();
    const std::size_t first_row = copied.find('\n') + 1;  // after the header line
    ASSERT_GT(first_row, 0u) << copied;
    EXPECT_EQ(copied.substr(first_row, copied.find('\n', first_row) - first_row),
              "0.000000s\tPowertrain\tRx\t0\t8\t00 00 00 00 00 00 00 00");

    // The signal popup of a selected frame is titled with the alias and the bus
    // (a wide display leaves room for it beside the Data cell it opens at).
    ImGui::GetIO().DisplaySize = ImVec2(2400, 800);
    frame(ImVec2(-100, -100));
    const dock::Rect area = body();
    click(ImVec2((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2));
    ASSERT_TRUE(tab().selected_frame.has_value());
    press(kKeySpace);
    frame(ImVec2(-100, -100));  // the popup takes its size from the frame before
    ASSERT_NE(popup(), nullptr);
    const std::vector<std::string> popup_lines = drawn_lines(*popup());
    ASSERT_FALSE(popup_lines.empty());
    EXPECT_EQ(popup_lines.front(), "Powertrain(Bus1)Foo(0x0)") << "the title, its blanks not drawn";
}

// The "log_monitor" section of the metrics file sets the toolbar row, the
// header and row heights and the fill of the selected row.
TEST_F(LogMonitorWindowTest, AMetricsFileSetsTheToolbarTableHeightsAndSelectionFill) {
    frame(ImVec2(-100, -100));  // the dock lays its areas out in the first frames
    const dock::Rect area = body();
    const ImVec2 inside = row_point();
    struct Look {
        ImRect selected_row;
        float toolbar_top;  // the top of the toolbar row, found from its centred buttons
    };
    const auto look = [&](const ViewUiMetrics& metrics) {
        app.ui_tuning.log_monitor = metrics;
        tab().selected_frame.reset();
        click(inside);
        frame(ImVec2(-100, -100));
        const auto row = drawn_in(to_imgui(selection_fill(metrics)), area);
        const auto buttons = drawn_in(to_imgui(palette::button_fill), area);
        EXPECT_TRUE(row && buttons);
        const float button_offset = (metrics.toolbar_height - kToolbarButtonSize) / 2;
        // A filled rounded shape keeps its vertices of full colour half a point inside its edge.
        return Look{row.value_or(ImRect()), buttons.value_or(ImRect()).Min.y - 0.5f - button_offset};
    };
    const auto rows_below_header = [](const Look& l, const ViewUiMetrics& metrics) {
        return (l.selected_row.Min.y - l.toolbar_top - metrics.toolbar_height - metrics.table_header_height) /
               metrics.table_row_height;
    };

    const ViewUiMetrics defaults = ViewUiMetrics::log_monitor_defaults();
    const Look before = look(defaults);
    EXPECT_FLOAT_EQ(before.selected_row.GetHeight(), 22.0f);
    const float whole = rows_below_header(before, defaults);
    EXPECT_FLOAT_EQ(whole, std::round(whole));

    const UiTuningConfig file = test::read_metrics_file("log_monitor_metrics_file", R"({"log_monitor": {
        "toolbar_height": 60, "table_header_height": 40, "table_row_height": 36,
        "selected_fill_r": 200, "selected_fill_g": 30, "selected_fill_b": 90}})");
    const Look after = look(file.log_monitor);
    EXPECT_FLOAT_EQ(after.selected_row.GetHeight(), 36.0f);
    EXPECT_FLOAT_EQ(after.toolbar_top, before.toolbar_top) << "the buttons sit in the middle of the taller row";
    const float counted = rows_below_header(after, file.log_monitor);
    EXPECT_FLOAT_EQ(counted, std::round(counted)) << "the rows start below the taller toolbar and header";
    EXPECT_FALSE(drawn_in(to_imgui(selection_fill(defaults)), area)) << "the file's fill replaces the default one";
}

TEST_F(LogMonitorWindowTest, SummaryModeShowsOneRowPerMessage) {
    click_delta_mode(tab(), DeltaTMode::Avg);
    frame(ImVec2(-100, -100));
    ASSERT_EQ(app.log_monitor.summary.rows.size(), 1u);
    EXPECT_EQ(app.log_monitor.summary.rows[0].count, 5000u);
    EXPECT_EQ(summary_cell(app.log_monitor.summary.rows[0], LogColumn::Time, DeltaTMode::Avg, {}).text, "100.000 ms");
}

// A loaded log filtered to its error frames lists them from the error-frame
// list, which holds every error frame of the log, also those no longer (or
// never) in the frame list on show.
TEST_F(LogMonitorWindowTest, AnErrorOnlyFilterReadsTheErrorFrameList) {
    for (std::uint64_t i = 0; i < 3; ++i) {
        CanFrame error = new_can_frame(0, std::vector<std::uint8_t>{}, 2);
        error.is_error = true;
        error.timestamp_us = 1'000 + i;
        app.measurement->store().error_frame_list.push_back(error);
    }
    tab().applied_filter.include_normal = false;
    frame(ImVec2(-100, -100));
    EXPECT_TRUE(tab().passing.positions.empty()) << "without a loaded log the frame list is filtered";

    app.log_loading.primary_log_path = "trace.blf";
    app.log_loading.loaded_log_paths = {"trace.blf"};
    frame(ImVec2(-100, -100));
    EXPECT_EQ(tab().passing.positions, (std::vector<std::size_t>{0, 1, 2}));

    // Normal frames too: the frame list again.
    tab().applied_filter.include_normal = true;
    tab().applied_filter.id_query = "0";
    frame(ImVec2(-100, -100));
    EXPECT_EQ(tab().passing.positions.size(), 5000u);
}

// An error row whose nearby frame is a message of its bus's DBC names that
// message as the candidate after the error's description; without a DBC on
// the bus the row names none.
TEST_F(LogMonitorWindowTest, AnErrorRowNamesTheCandidateMessageOfItsBus) {
    testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(load_bus_1_dbc(dir / "choices.dbc", kChoicesDbc));
    for (const BusNumber bus : {1u, 2u}) {
        CanFrame error = new_can_frame(0, std::vector<std::uint8_t>{}, bus);
        error.is_error = true;
        error.nearby_id = 0;
        error.timestamp_us = 600'000'000 + bus;  // the last rows, on show at the end of the list
        app.measurement->store().frame_list.push_back(error);
    }
    ImGui::GetIO().DisplaySize = ImVec2(2400, 800);
    frame(ImVec2(-100, -100));
    frame(ImVec2(-100, -100));
    const std::string monitor = format_tab_id({TabKind::LogMonitor, 1});
    EXPECT_EQ(test::drawn_at(monitor, "Candidate Foo").size(), 1u) << "only the row on the bus with the DBC";
    EXPECT_EQ(test::drawn_at(monitor, "~0").size(), 2u) << "both error rows are on show";
}

// The signal popup of a row near the window's right edge is moved inside the
// window's work area, so its values are seen beside its names.
TEST_F(LogMonitorWindowTest, TheSignalPopupNearTheRightEdgeStaysInsideTheWindow) {
    testing::TempDir dir;
    const std::string first(64, 'A');
    const std::string second(64, 'B');
    const std::string wide = "VERSION \"\"\n\nBU_:\n\nBO_ 0 Foo: 8 Vector__XXX\n SG_ " + first +
                             " : 0|8@1+ (1,0) [0|255] \"km/h\" Vector__XXX\n SG_ " + second +
                             " : 8|8@1+ (1,0) [0|255] \"rpm\" Vector__XXX\n";
    ASSERT_NO_FATAL_FAILURE(load_bus_1_dbc(dir / "wide.dbc", wide));
    ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    const dock::Rect area = body();
    click(ImVec2((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2));
    ASSERT_TRUE(tab().selected_frame.has_value());
    press(kKeySpace);
    frame(ImVec2(-100, -100));  // placed by the size it had when last drawn
    ASSERT_NE(popup(), nullptr);
    const ImGuiWindow& shown = *popup();
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    EXPECT_GT(shown.Size.x, viewport.WorkPos.x + viewport.WorkSize.x - area.min.x)
        << "wider than the room right of the Log Monitor, so it was moved";
    EXPECT_GE(shown.Pos.x, viewport.WorkPos.x - 0.5f);
    EXPECT_GE(shown.Pos.y, viewport.WorkPos.y - 0.5f);
    EXPECT_LE(shown.Pos.x + shown.Size.x, viewport.WorkPos.x + viewport.WorkSize.x + 0.5f);
    EXPECT_LE(shown.Pos.y + shown.Size.y, viewport.WorkPos.y + viewport.WorkSize.y + 0.5f);
    const std::uint8_t raw = app.measurement->store().frame_list[*tab().selected_frame].data()[0];
    const std::vector<std::string> lines = drawn_lines(shown);
    EXPECT_NE(std::find(lines.begin(), lines.end(), first + "[b0-7]" + std::to_string(raw) + "km/h"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), second + "[b8-15]0rpm"), lines.end()) << ::testing::PrintToString(lines);
}

// In a narrow window the Log Monitor's columns give up room down to their
// minimums before the table scrolls sideways: at 1,000 x 700 every row of a
// log shows its data bytes whole; narrower, a sideways scrollbar appears.
// The widths stored for the columns stay and come back in a wide window; a
// column the user widens in the narrow window keeps the width it was dragged
// to while the others make room.
TEST_F(LogMonitorWindowTest, ANarrowWindowShrinksTheColumnsBeforeTheTableScrollsSideways) {
    // A received ASC log of 600 frames: identifiers of one and two digits, one to eight data bytes.
    testing::TempDir dir;
    const std::filesystem::path log = dir / "traffic.asc";
    constexpr std::pair<std::uint32_t, std::size_t> kShapes[] = {{0x64, 4}, {0x64, 4}, {0x11, 8}, {0x12, 4}, {0x66, 1}, {0x65, 3}, {0x10, 8}};
    std::vector<CanFrame> traffic;
    for (std::size_t i = 0; i < 600; ++i) {
        const auto [id, size] = kShapes[i % std::size(kShapes)];
        std::vector<std::uint8_t> data(size);
        for (std::size_t b = 0; b < size; ++b) data[b] = static_cast<std::uint8_t>(i * 7 + b * 0x31);
        CanFrame frame = new_can_frame(id, data, 1);
        frame.is_rx = true;
        frame.timestamp_us = 19'968 + i * 5'000;
        traffic.push_back(std::move(frame));
    }
    const auto written = export_frames_to_file(log, traffic);
    ASSERT_TRUE(written.has_value()) << written.error();
    const auto imported = run_cli_log_import(log);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    auto& frames = app.measurement->store().frame_list;
    frames.clear();
    // A frame row ends in its ID, size and data, drawn without blanks.
    std::set<std::string> row_ends;
    for (const CanFrame& frame : imported->frames) {
        frames.push_back(frame);
        std::string data = frame.data_hex();
        std::erase(data, ' ');
        row_ends.insert(fmt::format("{:X}{}{}", frame.id, frame.data().size(), data));
    }
    const LogColumnWidths own = tab().column_widths;
    struct Rows {
        std::size_t whole = 0;  // rows ending in a frame's whole data
        std::size_t eight = 0;  // of them, rows of eight bytes
        std::vector<std::string> cut;
    };
    const auto rows = [&] {
        Rows seen;
        for (const std::string& line : drawn_lines(*window_named(format_tab_id({TabKind::LogMonitor, 1})))) {
            if (line.find("Bus1Rx") == std::string::npos) continue;
            const auto end = std::find_if(row_ends.begin(), row_ends.end(), [&](const std::string& e) { return line.ends_with(e); });
            if (end == row_ends.end()) {
                seen.cut.push_back(line);
                continue;
            }
            ++seen.whole;
            seen.eight += end->size() >= 18 ? 1u : 0u;  // identifier, size 8 and sixteen digits
        }
        return seen;
    };
    const auto table = [&]() -> const ImGuiTable* {
        for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
            const ImGuiTable* candidate = GImGui->Tables.TryGetMapData(i);
            if (candidate != nullptr && candidate->LastFrameActive == ImGui::GetFrameCount()) return candidate;
        }
        return nullptr;
    };
    const auto sideways = [&] {
        const ImGuiWindow* strip = window_named("##log_table_sideways");
        return strip != nullptr && strip->ScrollbarX;
    };

    ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    const Rows narrow = rows();
    EXPECT_TRUE(narrow.cut.empty()) << narrow.cut.size() << " rows cut, such as " << narrow.cut.front();
    EXPECT_GT(narrow.whole, 10u);
    EXPECT_GT(narrow.eight, 2u);
    EXPECT_FALSE(sideways());
    EXPECT_EQ(tab().column_widths, own);
    ASSERT_NE(table(), nullptr);
    EXPECT_LT(table()->Columns[0].WidthGiven, own.at(LogColumn::Time)) << "the Time column gave up room";

    ImGui::GetIO().DisplaySize = ImVec2(640, 480);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    EXPECT_TRUE(sideways()) << "past the columns' minimums the table scrolls sideways";
    EXPECT_EQ(tab().column_widths, own);

    ImGui::GetIO().DisplaySize = ImVec2(2000, 800);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    EXPECT_FALSE(sideways());
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->Columns[0].WidthGiven, own.at(LogColumn::Time)) << "the Time column back at its own width";
    EXPECT_EQ(tab().column_widths, own);

    // Dragging the Time column's border 30 points to the right in the narrow window.
    ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-100, -100));
    const float before = table()->Columns[0].WidthGiven;
    const ImVec2 border(table()->Columns[0].MaxX, (body().min.y + body().max.y) / 2);
    frame(border);
    frame(border, true);
    for (int i = 0; i < 3; ++i) frame(ImVec2(border.x + 30, border.y), true);
    for (int i = 0; i < 3; ++i) frame(ImVec2(border.x + 30, border.y));
    EXPECT_NEAR(table()->Columns[0].WidthGiven, before + 30, 1.0f) << "kept where it was dropped";
    EXPECT_NEAR(tab().column_widths.at(LogColumn::Time), before + 30, 1.0f);
    EXPECT_FALSE(sideways());
    EXPECT_TRUE(rows().cut.empty()) << "the other columns made room";
    EXPECT_EQ(tab().column_widths.at(LogColumn::ID), own.at(LogColumn::ID));
}

// The Time of an XCP session's command and response frames is drawn green,
// in the live table and in a loaded log, from the sessions as they are
// configured at that draw; the frames' other cells keep their colours.
TEST_F(LogMonitorWindowTest, TheTimeOfAnXcpSessionsFramesIsGreenFromTheSessionsAsConfiguredNow) {
    XcpSession ecu;
    ecu.id = "xcp_1";
    ecu.name = "ECU1";
    ecu.transport.channel = 1;
    ecu.transport.cro_id = 0x7E0;
    ecu.transport.dto_id = 0x7E8;
    XcpSession unset;  // a session just added: no identifiers yet, none of its frames is known
    unset.id = "xcp_2";
    unset.transport.channel = 1;
    app.xcp.workspace.sessions = {ecu, unset};
    // Every 100 ms in turn: the command (sent), the response, the command's
    // identifier on bus 2 and a frame of identifier 0.
    struct Shape {
        BusNumber bus;
        std::uint32_t id;
        bool rx;
    };
    constexpr Shape kShapes[] = {{1, 0x7E0, false}, {1, 0x7E8, true}, {2, 0x7E0, true}, {1, 0x000, true}};
    std::vector<CanFrame> traffic;
    for (std::uint32_t i = 0; i < 12; ++i) {
        const Shape& shape = kShapes[i % std::size(kShapes)];
        CanFrame frame = new_can_frame(shape.id, std::vector<std::uint8_t>{0xFF, std::uint8_t(i)}, shape.bus);
        frame.is_rx = shape.rx;
        frame.timestamp_us = 1'000'000 + std::uint64_t{i} * 100'000;
        traffic.push_back(frame);
    }
    const auto show = [&](const std::vector<CanFrame>& frames) {
        app.measurement->store().frame_list.clear();
        for (const CanFrame& frame : frames) app.measurement->store().frame_list.push_back(frame);
        frame(ImVec2(-100, -100));
        frame(ImVec2(-100, -100));
    };
    // The Time texts of the frames of these identifiers on bus 1, in their order.
    const auto times_of = [](const std::vector<CanFrame>& frames, std::set<std::uint32_t> ids) {
        std::vector<std::string> times;
        for (const CanFrame& frame : frames) {
            if (frame.bus == 1 && ids.contains(frame.id)) times.push_back(frame_cell(frame, LogColumn::Time, {}).text);
        }
        return times;
    };
    const auto drawn_in_colour = [&](Rgba colour) {
        const ImGuiWindow* monitor = window_named(format_tab_id({TabKind::LogMonitor, 1}));
        return monitor ? drawn_lines(*monitor, to_imgui(colour)) : std::vector<std::string>{};
    };

    show(traffic);
    ASSERT_EQ(drawn_in_colour(palette::transmitted_text), std::vector<std::string>(3, "Tx")) << "every frame is on show";
    EXPECT_EQ(drawn_in_colour(palette::xcp_text), times_of(traffic, {0x7E0, 0x7E8}));

    // The session changes its command identifier: its old one is no longer green.
    app.xcp.workspace.sessions[0].transport.cro_id = 0x7E1;
    frame(ImVec2(-100, -100));
    EXPECT_EQ(drawn_in_colour(palette::xcp_text), times_of(traffic, {0x7E8}));

    // A log of the same traffic, loaded from a file.
    app.xcp.workspace.sessions[0].transport.cro_id = 0x7E0;
    testing::TempDir dir;
    const std::filesystem::path log = dir / "xcp.asc";
    const auto written = export_frames_to_file(log, traffic);
    ASSERT_TRUE(written.has_value()) << written.error();
    show({});
    start_log_load_from_path(app, log);
    ASSERT_TRUE(test::settle_log_load(app));
    frame(ImVec2(-100, -100));
    frame(ImVec2(-100, -100));
    std::vector<CanFrame> loaded;
    for (std::size_t i = 0; i < app.measurement->store().frame_list.size(); ++i) loaded.push_back(app.measurement->store().frame_list[i]);
    ASSERT_EQ(loaded.size(), traffic.size());
    EXPECT_EQ(drawn_in_colour(palette::xcp_text), times_of(loaded, {0x7E0, 0x7E8}));
    EXPECT_EQ(times_of(loaded, {0x7E0, 0x7E8}).size(), 6u);
}

TEST(LogMonitorErrorFrameList, ReadOnlyForALoadedLogFilteredToErrors) {
    struct Case {
        bool normal, error, loaded, loading, expected;
    };
    for (const Case& c : {Case{false, true, true, false, true}, Case{true, true, true, false, false},
                          Case{false, false, true, false, false}, Case{false, true, false, false, false},
                          Case{false, true, true, true, false}}) {
        LogFilter filter;
        filter.include_normal = c.normal;
        filter.include_error = c.error;
        EXPECT_EQ(reads_error_frame_list(filter, c.loaded, c.loading), c.expected)
            << c.normal << c.error << c.loaded << c.loading;
    }
}

}  // namespace
}  // namespace narvo
