#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "base/console_sink.hpp"
#include "base/line_cut.hpp"

namespace narvo {
namespace {

TEST(ConsoleSink, KeepsTheNewestLinesAndLowersTheAcknowledgedCount) {
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 2};
    console.push_at(ConsoleLevel::Normal, "first", "10:00:00");
    console.push_at(ConsoleLevel::Warning, "second", "10:00:01");
    seen = 2;
    console.push(ConsoleLevel::Error, "third");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (ConsoleEntry{"10:00:01", "second", ConsoleLevel::Warning}));
    EXPECT_EQ(lines[1].text, "third");
    EXPECT_EQ(lines[1].level, ConsoleLevel::Error);
    EXPECT_EQ(lines[1].time.size(), 8u);  // "%H:%M:%S" now
    EXPECT_EQ(seen, 1u);
}

// A line of 200 KB is cut where the Console takes it; its escaping stops at
// the kept length, the rest counted: a line of control bytes is shown no
// longer than a plain one, and a line cut where it was made keeps its count.
TEST(ConsoleSink, CutsALongLineBeforeItIsKeptOrEscaped) {
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 10};
    console.push_at(ConsoleLevel::Normal, std::string(200'000, 'L'), "10:00:00");
    console.push_at(ConsoleLevel::Normal, std::string(200'000, '\x01'), "10:00:01");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(kLineKeptBytes, 'L') + fmt::format("… ({} more bytes)", 200'000 - kLineKeptBytes));
    EXPECT_EQ(lines[1].text, [] {
        std::string escaped;
        for (std::size_t i = 0; i < kLineKeptBytes / 4; ++i) escaped += "\\x01";
        return escaped;
    }() + fmt::format("… ({} more bytes)", 200'000 - kLineKeptBytes / 4));
    console.push_at(ConsoleLevel::Normal, cut_line(std::string(200'000, '\x02')), "10:00:02");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].text.ends_with(fmt::format("… ({} more bytes)", 200'000 - kLineKeptBytes / 4))) << lines[2].text.substr(4000);
    EXPECT_LE(lines[2].text.size(), kLongestLine);
    console.push_at(ConsoleLevel::Normal, "a\x1b short line", "10:00:03");
    EXPECT_EQ(lines[3].text, "a\\x1B short line");
}

// The sink is the Console's one door: no source file but the sink's makes a
// Console line or appends one to a list of them, so every line is cut.
TEST(ConsoleSink, NoOtherCodeAddsAConsoleLine) {
    const std::filesystem::path src = std::filesystem::path(NARVO_SOURCE_DIR) / "src";
    const std::regex road(R"(ConsoleEntry\s*\{|ConsoleEntry\s*\(|console_lines\s*\.\s*(push_back|emplace_back|insert|emplace|push)\b|lines\s*\.\s*(push_back|emplace_back)\s*\(\s*ConsoleEntry)");
    std::vector<std::string> roads;
    std::size_t files = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(src)) {
        if (!file.is_regular_file()) continue;
        const auto extension = file.path().extension();
        if (extension != ".cpp" && extension != ".hpp") continue;
        ++files;
        // The sink, and the header that declares the line.
        if (file.path().filename() == "console_sink.cpp" || file.path().filename() == "console_line.hpp") continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        for (std::sregex_iterator it(body.begin(), body.end(), road), end; it != end; ++it) {
            roads.push_back(fmt::format("{}: {}", file.path().lexically_relative(src).string(), it->str()));
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_EQ(roads, std::vector<std::string>{});
}

}  // namespace
}  // namespace narvo
