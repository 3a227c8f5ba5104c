// Drives the Log Monitor's real drawing code headless through the window's
// update: scrolling, arrow keys, row clicks and the signal-detail popup.

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/analyzer_app.hpp"
#include "app/window/fonts.hpp"
#include "app/window_port.hpp"
#include "ui/style.hpp"
#include "views/log_monitor/model.hpp"
#include "views/log_monitor/signal_detail.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"

namespace narvo {
namespace {

// Message 0 with one signed byte whose values have texts: alike ones, one
// with a space, one below zero and one holding a byte that is not UTF-8.
constexpr std::string_view kChoicesDbc =
    "VERSION \"\"\n\nBU_:\n\n"
    "BO_ 0 Foo: 8 Vector__XXX\n SG_ Foo : 0|8@1- (1,0) [-128|127] \"\" Vector__XXX\n\n"
    "VAL_ 0 Foo 6 \"reserved\" 5 \"reserved\" 4 \"unused 2\" 3 \"unused\" 2 \"unused\" 1 \"#%=*\xE4'\" "
    "0 \"With space\" -5 \"A negative value\" ;\n";

constexpr int kKeyDown = 301;
constexpr int kKeyUp = 302;
constexpr int kKeySpace = 303;

class LogMonitorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 800);
        io.KeyMap[ImGuiKey_DownArrow] = kKeyDown;
        io.KeyMap[ImGuiKey_UpArrow] = kKeyUp;
        io.KeyMap[ImGuiKey_Space] = kKeySpace;
        ui::apply_narvo_style();
        setup_fonts(15.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // One frame of message 0 every 100 ms: 10 frames a second.
        for (std::uint32_t i = 0; i < 5000; ++i) {
            CanFrame frame = new_can_frame(0, std::vector<std::uint8_t>{std::uint8_t(i % 7), 0, 0, 0, 0, 0, 0, 0}, 1);
            frame.timestamp_us = std::uint64_t{i} * 100'000;
            app.measurement->store().frame_list.push_back(frame);
        }
        frame({-100, -100});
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
        const auto at = layout.find_tab({TabKind::LogView, 1});
        return layout.surfaces[at->surface].tree.nodes[at->node].viewport;
    }
    LogMonitorTabState& tab() { return app.log_monitor.tabs[1]; }
    ImGuiWindow* popup() {
        ImGuiWindow* w = ImGui::FindWindowByName("##log_signal_detail");
        return w && w->WasActive ? w : nullptr;
    }

    AnalyzerApp app;
    NullWindow window;
};

TEST_F(LogMonitorWindowTest, WheelScrollsClickSelectsArrowKeysStepOneSecond) {
    EXPECT_EQ(tab().scroll_fraction, 1.0);
    const dock::Rect area = body();
    const ImVec2 inside((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2);
    frame(inside, false, 1.0f);  // one line up: 15 rows
    frame(inside);
    EXPECT_LT(tab().scroll_fraction, 1.0);
    EXPECT_GT(tab().scroll_fraction, 0.99);

    click(inside);
    ASSERT_TRUE(tab().selected_frame.has_value());
    const std::size_t picked = *tab().selected_frame;
    EXPECT_GT(picked, 4000u) << "the page shows the end of the list";
    EXPECT_EQ(app.active_workspace().dock_state.focused_tab(), (TabId{TabKind::LogView, 1}));

    press(kKeyDown);
    EXPECT_EQ(tab().selected_frame, picked + 10) << "one second later";
    press(kKeyUp);
    press(kKeyUp);
    EXPECT_EQ(tab().selected_frame, picked - 10);

    // A jump far back moves the page there and selects the nearest frame.
    tab().pending_time_jump = 12.34;
    frame(ImVec2(-100, -100));
    EXPECT_EQ(tab().selected_frame, 123u);
    EXPECT_LT(tab().scroll_fraction, 0.05);
}

TEST_F(LogMonitorWindowTest, SpaceOpensTheSignalPopupOfTheSelectedFrameDecodedWithItsDbc) {
    testing::TempDir dir;
    std::ofstream(dir / "choices.dbc") << kChoicesDbc;
    auto database = load_dbc_file(dir / "choices.dbc");
    ASSERT_TRUE(database.has_value()) << database.error();
    app.top.dbc_databases[1] = std::make_shared<const DbcDatabase>(std::move(*database));
    const dock::Rect area = body();
    click(ImVec2((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2));
    ASSERT_TRUE(tab().selected_frame.has_value());
    EXPECT_EQ(popup(), nullptr);
    press(kKeySpace);
    ASSERT_NE(popup(), nullptr);
    press(kKeySpace);
    EXPECT_EQ(popup(), nullptr);

    const CanFrame& shown = app.measurement->store().frame_list[*tab().selected_frame];
    const SignalDetail detail =
        signal_detail_of(shown, app.top.dbc_databases[1].get(), app.log_monitor.channel_aliases);
    EXPECT_EQ(detail.title, "Bus 1    Foo (0x0)");
    ASSERT_EQ(detail.rows.size(), 1u);
    EXPECT_EQ(detail.rows[0].bits, "[b0-7]");
    const std::uint8_t raw = shown.data()[0];
    const std::map<int, std::string> texts{{0, "0 (With space)"}, {1, "1"}, {2, "2 (unused)"},   {3, "3 (unused)"},
                                           {4, "4 (unused 2)"},  {5, "5 (reserved)"}, {6, "6 (reserved)"}};
    EXPECT_EQ(detail.rows[0].value, texts.at(raw));
}

TEST_F(LogMonitorWindowTest, SummaryModeShowsOneRowPerMessage) {
    click_delta_mode(tab(), DeltaTMode::Avg);
    frame(ImVec2(-100, -100));
    ASSERT_EQ(app.log_monitor.summary.rows.size(), 1u);
    EXPECT_EQ(app.log_monitor.summary.rows[0].count, 5000u);
    EXPECT_EQ(summary_cell(app.log_monitor.summary.rows[0], LogColumn::Time, DeltaTMode::Avg, {}).text, "100.000 ms");
}

}  // namespace
}  // namespace narvo
