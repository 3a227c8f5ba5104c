#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/line_cut.hpp"

namespace narvo {
namespace {

// A line keeps its first 4 KiB, cut between characters, and names the bytes
// it left out; a short line, or one cut before, is kept as it is.
TEST(LineCut, KeepsTheFirstBytesBetweenCharactersAndCountsTheRest) {
    const std::string long_text(200'000, 'A');
    // "é" is two bytes: one that starts at the last kept byte goes whole.
    const std::string straddling = std::string(kLineKeptBytes - 1, 'b') + "é" + std::string(100, 'c');
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short", "a line", "a line"},
        {"at the longest kept whole", std::string(kLongestLine, 'x'), std::string(kLongestLine, 'x')},
        {"200 KB", long_text, std::string(kLineKeptBytes, 'A') + fmt::format("… ({} more bytes)", 200'000 - kLineKeptBytes)},
        {"a character at the cut", straddling,
         std::string(kLineKeptBytes - 1, 'b') + fmt::format("… ({} more bytes)", straddling.size() - (kLineKeptBytes - 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string cut = cut_line(c.text);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), kLongestLine);
        EXPECT_EQ(cut_line(cut), cut);  // a second cut changes nothing
    }
    // Parts are joined and counted together: a long middle part is not copied whole.
    const std::string name(10'000'000, 'n');
    const std::string joined = cut_line({"#1 [", name, "] ", "message"});
    EXPECT_EQ(joined, "#1 [" + std::string(kLineKeptBytes - 4, 'n') +
                          fmt::format("… ({} more bytes)", 4 + name.size() + 2 + 7 - kLineKeptBytes));
}

}  // namespace
}  // namespace narvo
