// Names, comments and value descriptions from a DBC in Cyrillic and Chinese,
// drawn by each view of the real window record, headless: after one frame
// the font atlas holds every letter of them, so the next frame draws them in
// their own letters rather than as replacement glyphs. Each case writes its
// DBC in letters no earlier test of the process asked for, so the cases hold
// one by one and all in one process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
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

// Characters the atlas has not held yet, taken in order from ranges of one script.
class FreshLetters {
public:
    explicit FreshLetters(std::vector<std::pair<char32_t, char32_t>> ranges) : ranges_(std::move(ranges)) {}
    // `count` letters never asked for before, as UTF-8.
    std::string take(int count) {
        std::string out;
        while (count > 0 && range_ < ranges_.size()) {
            const char32_t c = next_++;
            if (next_ > ranges_[range_].second && ++range_ < ranges_.size()) next_ = ranges_[range_].first;
            if (glyph_known(c)) continue;
            append_utf8(out, c);
            --count;
        }
        EXPECT_EQ(count, 0) << "the letters of the ranges ran out";
        return out;
    }

private:
    std::vector<std::pair<char32_t, char32_t>> ranges_;
    std::size_t range_ = 0;
    char32_t next_ = ranges_.front().first;
};

// The Cyrillic letters of modern alphabets, then those of the supplement (no combining marks).
FreshLetters cyrillic() { return FreshLetters({{0x410, 0x44F}, {0x400, 0x40F}, {0x450, 0x45F}, {0x460, 0x481}, {0x48A, 0x4FF}}); }
FreshLetters chinese() { return FreshLetters({{0x4E00, 0x9FFF}}); }

// A DBC's texts in one case's own letters. Each ends in ASCII letters after
// an underscore, which the drawn lines show (they read ASCII glyphs only).
struct FileTexts {
    std::string message;
    std::string cyrillic_signal;
    std::string cjk_signal;
    std::string comment;
    std::string value_on;
    std::string value_off;

    static FileTexts fresh() {
        FreshLetters c = cyrillic();
        FreshLetters k = chinese();
        FileTexts t;
        t.message = c.take(2) + "_Msg";
        t.cyrillic_signal = c.take(2) + "_Sig";
        t.cjk_signal = k.take(2) + "_Cjk";
        t.comment = c.take(2) + k.take(1) + "_Note";
        t.value_on = c.take(2) + k.take(1) + "_On";
        t.value_off = c.take(2) + k.take(1) + "_Off";
        return t;
    }
    std::string dbc() const {
        return "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n"
               "BO_ 256 " + message + ": 8 ECU\n"
               " SG_ " + cyrillic_signal + " : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
               " SG_ " + cjk_signal + " : 8|8@1+ (1,0) [0|255] \"\" ECU\n\n"
               "CM_ SG_ 256 " + cyrillic_signal + " \"" + comment + "\";\n"
               "VAL_ 256 " + cjk_signal + " 1 \"" + value_on + "\" 0 \"" + value_off + "\" ;\n";
    }
};

class FileTextGlyphs;
using Text = std::string FileTexts::*;

struct ViewCase {
    const char* name;
    // Brings the view's file texts on screen (it may draw frames); returns
    // where the pointer stays while the view is drawn.
    std::function<ImVec2(FileTextGlyphs&)> open;
    // The windows whose names hold this draw the texts.
    const char* windows;
    // The file texts the view draws.
    std::vector<Text> texts;
};

void PrintTo(const ViewCase& view, std::ostream* out) { *out << view.name; }

class FileTextGlyphs : public HeadlessWindowBase, public ::testing::WithParamInterface<ViewCase> {
public:
    AnalyzerApp& window_record() { return app; }
    const FileTexts& texts() const { return texts_; }
    void draw_frame(ImVec2 mouse = ImVec2(-100, -100)) { frame(mouse, false); }
    void settle() { idle(); }
    void type_text(const char* text) { type(text); }
    inline static const ImVec2 kAway{-100, -100};

protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        texts_ = FileTexts::fresh();
        // No tab on show until the case opens its own.
        app.workspaces[app.active_workspace_index].dock_state = dock::DockState::with_tabs({});
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        const std::string dbc = texts_.dbc();
        auto parsed = parse_dbc_text(dbc);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        app.buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*parsed), "names.dbc", dbc));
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
            frame(kAway, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(app.log_loading.receiver.has_value());
        idle();
    }

    FileTexts texts_;
    test::ScratchFolder dir;
};

TEST_P(FileTextGlyphs, TheAtlasHoldsTheLettersOfEveryFileTextAViewDrewAfterOneFrame) {
    const ViewCase& view = GetParam();
    for (const Text member : view.texts) {
        const std::string_view s = texts_.*member;
        for (std::size_t at = 0; at < s.size();) {
            const char32_t c = utf8_next(s, at);
            ASSERT_FALSE(c >= 0x80 && glyph_known(c)) << "before the view is drawn, " << s << " is unknown";
        }
    }
    const ImVec2 pointer = view.open(*this);
    if (HasFatalFailure()) return;
    frame(pointer, false);
    add_needed_glyphs();  // as the window does between two frames
    frame(pointer, false);

    std::string drawn;
    for (const std::string& line : test::drawn_lines(test::lists_of(view.windows))) drawn += line + "|";
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    for (const Text member : view.texts) {
        const std::string_view s = texts_.*member;
        // The text is on show: its underscore and the letter after it (a narrow column elides the rest).
        const std::string_view shown = s.substr(s.find('_'), 2);
        EXPECT_NE(drawn.find(shown), std::string::npos) << view.name << " draws " << s << ": " << drawn;
        for (std::size_t at = 0; at < s.size();) {
            const char32_t c = utf8_next(s, at);
            if (c < 0x80) continue;
            EXPECT_NE(font.FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << view.name << ": U+" << std::hex << static_cast<std::uint32_t>(c) << " of " << s;
        }
    }
}

constexpr std::uint32_t kMessageId = 256;

ImVec2 open_graph(FileTextGlyphs& test, GraphLayoutMode layout) {
    AnalyzerApp& app = test.window_record();
    app.open_view_tab(TabKind::SignalGraph);
    GraphState& graph = app.signal_graphs.graph(1);
    graph.selected_signals = {{1, kMessageId, test.texts().cyrillic_signal}, {1, kMessageId, test.texts().cjk_signal}};
    graph.layout = layout;
    return FileTextGlyphs::kAway;
}

ImVec2 open_signal_tree(FileTextGlyphs& test) {
    AnalyzerApp& app = test.window_record();
    app.open_view_tab(TabKind::SignalTree);
    app.signal_tree.tree.expanded_messages = {{1, kMessageId}};
    return FileTextGlyphs::kAway;
}

// The editor with the DBC of bus 1 loaded, its message chosen and, when
// given, one of its signals.
ImVec2 open_dbc_editor(FileTextGlyphs& test, Text signal) {
    AnalyzerApp& app = test.window_record();
    DbcEditorDraft& draft = app.dbc_editor.draft;
    app.dbc_editor.open = true;
    draft.selected_bus = 1;
    draft.load_from_database(app.buses.databases());
    draft.selected_message = kMessageId;
    if (signal) {
        draft.selected_signal_message = kMessageId;
        draft.selected_signal = test.texts().*signal;
    }
    return FileTextGlyphs::kAway;
}

// The Log Monitor's message filter panel, its pass list holding the DBC's message.
ImVec2 open_log_monitor_filters(FileTextGlyphs& test) {
    AnalyzerApp& app = test.window_record();
    app.open_view_tab(TabKind::LogMonitor);
    LogMessageFilterState& filters = app.log_monitor.tabs[1].message_filters;
    filters.panel_open = true;
    filters.pass_messages = {{1, kMessageId, test.texts().message, true}};
    return FileTextGlyphs::kAway;
}

// A Log Monitor frame row decoded: its signal popup, opened by Space on the
// first row, titled with the DBC's message name above its signals.
ImVec2 open_log_monitor_row_signals(FileTextGlyphs& test) {
    AnalyzerApp& app = test.window_record();
    app.open_view_tab(TabKind::LogMonitor);
    LogMonitorTabState& tab = app.log_monitor.tabs[1];
    tab.selected_frame = 0;
    tab.signal_detail.space_frame = 0;
    return FileTextGlyphs::kAway;
}

// A Transmit row of the DBC's message, chosen: the list and its signal editor.
ImVec2 open_transmit(FileTextGlyphs& test) {
    AnalyzerApp& app = test.window_record();
    TxMessageRow row;
    row.no = 1;
    row.id = kMessageId;
    row.name = test.texts().message;
    row.dbc_message = true;
    TxEditorState& state = app.transmit.tx_editor_states[1];
    state.rows.push_back(row);
    state.selected_row = 0;
    app.open_view_tab(TabKind::Transmit);
    return FileTextGlyphs::kAway;
}

bool tooltip_on_show() {
    return std::ranges::any_of(GImGui->Windows, [](const ImGuiWindow* window) {
        return window->Active && (window->Flags & ImGuiWindowFlags_Tooltip) != 0;
    });
}

// The pointer over the Cyrillic signal of the graph's list: its tooltip.
ImVec2 hover_graph_list(FileTextGlyphs& test) {
    open_graph(test, GraphLayoutMode::SharedAxis);
    test.settle();
    // The list's name column elides the name after its first letters.
    const std::vector<ImVec2> at = test::drawn_at("signal_graph_signal_list", "_S");
    EXPECT_FALSE(at.empty()) << "the list shows the signal";
    if (at.empty()) return FileTextGlyphs::kAway;
    const ImVec2 over(at.front().x, at.front().y + 6);
    for (int i = 0; i < 60 && !tooltip_on_show(); ++i) test.draw_frame(over);
    EXPECT_TRUE(tooltip_on_show()) << "a tooltip over the signal's name";
    return over;
}

// The assistant's prompt asking for signals: its lookup lists them with their messages.
ImVec2 look_up_signals(FileTextGlyphs& test) {
    test.window_record().open_view_tab(TabKind::AiAssistant);
    test.settle();
    bool focused = false;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (focused || !window->Active || std::string_view(window->Name).find("AiAssistant") == std::string_view::npos) continue;
        const ImGuiID prompt = ImHashStr("##ai_prompt", 0, window->ID);
        ImGui::ActivateItem(prompt);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        test.settle();
        focused = GImGui->ActiveId == prompt;
    }
    EXPECT_TRUE(focused) << "the prompt takes the focus";
    test.type_text("#s:_");
    EXPECT_NE(ImGui::FindWindowByName("##ai_lookup_popup"), nullptr) << "the lookup is on show";
    return FileTextGlyphs::kAway;
}

INSTANTIATE_TEST_SUITE_P(
    Views, FileTextGlyphs,
    ::testing::Values(
        ViewCase{"SignalTree", open_signal_tree, "SignalView", {&FileTexts::message, &FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"DbcEditorMessageTable", [](FileTextGlyphs& view) { return open_dbc_editor(view, nullptr); }, "dbc_messages",
                 {&FileTexts::message}},
        ViewCase{"DbcEditorSignalTable", [](FileTextGlyphs& view) { return open_dbc_editor(view, nullptr); }, "dbc_signals",
                 {&FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"DbcEditorSignalComment", [](FileTextGlyphs& view) { return open_dbc_editor(view, &FileTexts::cyrillic_signal); },
                 "dbc_settings", {&FileTexts::comment}},
        ViewCase{"DbcEditorValueDescriptions", [](FileTextGlyphs& view) { return open_dbc_editor(view, &FileTexts::cjk_signal); },
                 "dbc_settings", {&FileTexts::value_on, &FileTexts::value_off}},
        ViewCase{"LogMonitorMessageFilters", open_log_monitor_filters, "LogView", {&FileTexts::message}},
        ViewCase{"LogMonitorFrameRowSignals", open_log_monitor_row_signals, "log_signal_detail",
                 {&FileTexts::message, &FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"GraphList", [](FileTextGlyphs& view) { return open_graph(view, GraphLayoutMode::SharedAxis); }, "SignalGraph",
                 {&FileTexts::message, &FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"GraphTiles", [](FileTextGlyphs& view) { return open_graph(view, GraphLayoutMode::ValueTiles); }, "SignalGraph",
                 {&FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"GraphListTooltip", hover_graph_list, "##Tooltip", {&FileTexts::cyrillic_signal}},
        ViewCase{"TransmitList", open_transmit, "tx_msg_list", {&FileTexts::message}},
        ViewCase{"TransmitSignals", open_transmit, "Transmit", {&FileTexts::cyrillic_signal, &FileTexts::cjk_signal}},
        ViewCase{"AiLookup", look_up_signals, "##ai_lookup_popup", {&FileTexts::cyrillic_signal, &FileTexts::cjk_signal}}),
    [](const ::testing::TestParamInfo<ViewCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace narvo
