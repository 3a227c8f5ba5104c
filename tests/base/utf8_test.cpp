/*
 * Cuts strings in place to at most 40 display columns and compares the results, with one-column
 * and two-column characters placed around that limit.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace narvo {
namespace {

TEST(Utf8, TruncateToDisplayWidth) {
    const std::string korean = "\xEA\xB0\x80";  // one syllable, two columns
    struct Case {
        std::string text, expected;
    };
    std::string k21, k20;
    for (int i = 0; i < 21; ++i) k21 += korean;
    for (int i = 0; i < 20; ++i) k20 += korean;
    // 39 letters and a two-column syllable need 41 columns, so the whole syllable goes and 39
    // remain.
    for (const auto& c : {Case{std::string(41, 'a'), std::string(40, 'a')}, Case{k21, k20},
                          Case{std::string(39, 'a') + korean, std::string(39, 'a')}, Case{"", ""},
                          Case{std::string(40, 'a'), std::string(40, 'a')}}) {
        std::string text = c.text;
        truncate_to_display_width(text);
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace narvo
