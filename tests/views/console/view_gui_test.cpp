// The Console's real drawing code headless: a line that wraps takes the
// height it wraps to, so every line's text is drawn whole, none over another,
// wherever the view is scrolled.

#include "views/console/view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/line_cut.hpp"
#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "widgets/metrics.hpp"

namespace narvo {
namespace {

class ConsoleViewGui : public HeadlessGuiBase {
protected:
    void draw() override {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 300));
        ImGui::Begin("Console", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (scroll_to) ImGui::SetNextWindowScroll(ImVec2(0, *scroll_to));
        console_view(lines, seen, filter, max_lines, row_heights, metrics);
        scroll_to.reset();
        ImGui::End();
    }
    // The text a line draws, blanks left out as the glyph reader does.
    static std::string glyphs_of(const ConsoleEntry& entry) {
        std::string text = "[" + entry.time + "]" + entry.text;
        std::erase(text, ' ');
        return text;
    }

    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    ConsoleFilter filter = ConsoleFilter::All;
    std::uint64_t max_lines = kDefaultConsoleMaxLines;
    ConsoleRowHeights row_heights;
    ViewUiMetrics metrics;
    std::optional<float> scroll_to;
};

TEST_F(ConsoleViewGui, EveryLineIsDrawnWholeWithItsWrappedRowsBeforeTheNextLine) {
    for (int i = 0; i < 40; ++i) {
        std::string text = fmt::format("Line {} says", i);
        // Every third line wraps to three rows and more.
        const int words = i % 3 == 0 ? 40 : 3;
        for (int w = 0; w < words; ++w) text += fmt::format(" w{}", w);
        lines.push_back(ConsoleEntry{fmt::format("10:00:{:02}", i), text, i % 3 == 0 ? ConsoleLevel::Warning : ConsoleLevel::Normal});
    }
    for (const float scroll : {0.0f, 150.0f, 1.0e6f}) {
        SCOPED_TRACE(fmt::format("scrolled to {}", scroll));
        scroll_to = scroll;
        idle();
        idle();
        // The rows drawn, top to bottom, a row apart, read as the lines'
        // texts one after another (the first and the last line may be cut
        // at a row by the view's edges).
        const std::vector<test::DrawnLine> rows = test::drawn_glyph_lines(test::lists_of("console_lines"));
        ASSERT_FALSE(rows.empty());
        std::string drawn;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            drawn += rows[r].text;
            if (r > 0) {
                EXPECT_GE(rows[r].top - rows[r - 1].top, ImGui::GetFontSize() - 0.5f) << rows[r - 1].text << " / " << rows[r].text;
            }
        }
        std::string all;
        for (const ConsoleEntry& entry : lines) all += glyphs_of(entry);
        EXPECT_NE(all.find(drawn), std::string::npos) << drawn;
        int whole = 0;
        for (const ConsoleEntry& entry : lines) whole += drawn.find(glyphs_of(entry)) != std::string::npos ? 1 : 0;
        EXPECT_GE(whole, 3) << drawn;
    }
}

// Lines of 200 KB come through the Console's door cut: drawing them measures
// their kept bytes only, and draws each with its count of the rest.
TEST_F(ConsoleViewGui, LongLinesAreMeasuredByTheirKeptBytes) {
    const ConsoleSink console{lines, seen, max_lines};
    for (int i = 0; i < 30; ++i) console.push_at(ConsoleLevel::Normal, std::string(200'000, 'L'), fmt::format("10:00:{:02}", i));
    for (const float scroll : {0.0f, 1.0e6f}) {
        scroll_to = scroll;
        idle();
        idle();
    }
    // Each line measured once at each width it was shown at, by its kept bytes.
    EXPECT_GE(row_heights.measured(), 30u);
    EXPECT_LE(row_heights.measured(), 30u * 4);
    EXPECT_LE(row_heights.measured_bytes(), row_heights.measured() * kLongestLine);
    const std::vector<test::DrawnLine> rows = test::drawn_glyph_lines(test::lists_of("console_lines"));
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().text.find(fmt::format("({}morebytes)", 200'000 - kLineKeptBytes)), std::string::npos) << rows.back().text;
}

}  // namespace
}  // namespace narvo
