// Names, comments and value descriptions from a DBC in Cyrillic and Chinese,
// drawn by each view of the real window record, headless: after one frame
// the font atlas holds every letter of them, so the next frame draws them in
// their own letters rather than as replacement glyphs. Each view is a test of
// its own (its own process), so no view's letters were asked for by another.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/log_loading.hpp"
#include "app/window/fonts.hpp"
#include "base/glyph_demand.hpp"
#include "base/utf8.hpp"
#include "dbc/database.hpp"
#include "logfile/blf/writer.hpp"
#include "session/test_support.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_window.hpp"

namespace narvo {
namespace {

// Each text ends in ASCII letters, which the drawn lines show (they read ASCII glyphs only).
constexpr const char* kMessage = "Двигатель_Msg";
constexpr const char* kCyrillicSignal = "Температура_Sig";
constexpr const char* kCjkSignal = "温度_Cjk";

constexpr const char* kDbc = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
                             "BO_ 256 Двигатель_Msg: 8 ECU\n"
                             " SG_ Температура_Sig : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                             " SG_ 温度_Cjk : 8|8@1+ (1,0) [0|255] \"\" ECU\n\n"
                             "CM_ SG_ 256 Температура_Sig \"Комментарий_Note 注释\";\n"
                             "VAL_ 256 温度_Cjk 1 \"Включено_On 开启\" 0 \"Выключено_Off 关闭\" ;\n";

struct ViewCase {
    const char* name;
    // Opens the view in the window record.
    std::function<void(AnalyzerApp&)> open;
    // The file texts the view draws.
    std::vector<const char*> texts;
};

class FileTextGlyphs : public HeadlessWindowBase, public ::testing::WithParamInterface<ViewCase> {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        // No tab on show until the case opens its own.
        app.workspaces[app.active_workspace_index].dock_state = dock::DockState::with_tabs({});
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        auto parsed = parse_dbc_text(kDbc);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        app.buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*parsed), "names.dbc", kDbc));
        load_frames();
    }
    void load_frames() {
        std::vector<CanFrame> frames;
        for (std::uint8_t i = 0; i < 20; ++i) {
            const std::uint8_t data[8] = {i, static_cast<std::uint8_t>(i % 2), 0, 0, 0, 0, 0, 0};
            CanFrame frame = new_can_frame(256, data, 1);
            frame.timestamp_us = std::uint64_t{i} * 10'000;
            frames.push_back(std::move(frame));
        }
        const auto log = dir.path() / "names.blf";
        ASSERT_TRUE(write_blf_frames(log, frames).has_value());
        start_log_load_from_path(app, log);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
            frame({-100, -100}, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(app.log_loading.receiver.has_value());
        idle();
    }

    test::ScratchFolder dir;
};

TEST_P(FileTextGlyphs, TheAtlasHoldsTheLettersOfEveryFileTextAViewDrewAfterOneFrame) {
    const ViewCase& view = GetParam();
    for (const char* text : view.texts) {
        const std::string_view s = text;
        for (std::size_t at = 0; at < s.size();) {
            const char32_t c = utf8_next(s, at);
            ASSERT_FALSE(c >= 0x80 && glyph_known(c)) << "before the view is drawn, " << text << " is unknown";
        }
    }
    view.open(app);
    frame({-100, -100}, false);
    add_needed_glyphs();  // as the window does between two frames
    frame({-100, -100}, false);

    std::string drawn;
    for (const std::string& line : test::drawn_lines(test::lists_of(""))) drawn += line + "|";
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    for (const char* text : view.texts) {
        const std::string_view s = text;
        // The text is on show: its underscore and the letter after it (a narrow column elides the rest).
        const std::string_view shown = s.substr(s.find('_'), 2);
        EXPECT_NE(drawn.find(shown), std::string::npos) << view.name << " draws " << text << ": " << drawn;
        for (std::size_t at = 0; at < s.size();) {
            const char32_t c = utf8_next(s, at);
            if (c < 0x80) continue;
            EXPECT_NE(font.FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << view.name << ": U+" << std::hex << static_cast<std::uint32_t>(c) << " of " << text;
        }
    }
}

void open_graph(AnalyzerApp& app, GraphLayoutMode layout) {
    const std::uint64_t instance = app.open_view_tab(TabKind::SignalGraph).instance;
    GraphState& graph = app.signal_graphs.graph(instance);
    graph.selected_signals = {{1, 256, kCyrillicSignal}, {1, 256, kCjkSignal}};
    graph.layout = layout;
}

INSTANTIATE_TEST_SUITE_P(
    Views, FileTextGlyphs,
    ::testing::Values(
        ViewCase{"GraphList", [](AnalyzerApp& app) { open_graph(app, GraphLayoutMode::SharedAxis); },
                 {kMessage, kCyrillicSignal, kCjkSignal}}),
    [](const ::testing::TestParamInfo<ViewCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace narvo
