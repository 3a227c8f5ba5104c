/*
 * Runs small tables of strings through the trimming, blank-test and splitting functions. The
 * Unicode functions meet multi-byte white space, a stray byte and a cut-off sequence, while the
 * ASCII ones are probed with single characters on both sides of their sets.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/text_trim.hpp"

namespace narvo {
namespace {

TEST(TextTrim, UnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\u3000\u00a0x y\u2028", "x y"},
        {" caf\u00e9 ", "caf\u00e9"},
        {"\u200b", "\u200b"},          // zero-width space is not white space
        {" \xff ", "\xff"},            // an invalid byte is content, never white space
        {"\xe3\x80", "\xe3\x80"},      // a truncated U+3000 is not trimmed
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode(text), trimmed) << text;
    EXPECT_TRUE(is_blank(" \u2003 "));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(TextTrim, TheTwoAsciiBlankSetsDifferInFormFeedAndVerticalTab) {
    struct Case {
        char c;
        bool ascii_white_space;
        bool space_tab_or_line_end;
    };
    for (const Case c : {Case{' ', true, true}, Case{'\t', true, true}, Case{'\r', true, true}, Case{'\n', true, true},
                         Case{'\f', true, false}, Case{'\v', true, false}, Case{'\0', false, false}, Case{'x', false, false},
                         Case{'\xA0', false, false}}) {
        EXPECT_EQ(is_ascii_white_space(c.c), c.ascii_white_space) << int(c.c);
        EXPECT_EQ(is_space_tab_or_line_end(c.c), c.space_tab_or_line_end) << int(c.c);
    }
    // The leading form feed and vertical tab go too, so trim_ascii follows the wider of the two
    // sets. The space inside stays.
    EXPECT_EQ(trim_ascii("\f\v \tid 5\r\n"), "id 5");
    EXPECT_EQ(trim_ascii(" \t "), "");
    EXPECT_EQ(trim_ascii(""), "");
    EXPECT_EQ(trim_ascii("\xA0x\xA0"), "\xA0x\xA0");  // beyond ASCII nothing is trimmed
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(TextSplit, PiecesBetweenRunsOfUnicodeWhiteSpace) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_whitespace(""), Pieces{});
    EXPECT_EQ(split_unicode_whitespace(" \t "), Pieces{});
    // The literal is broken before CC because a hex escape swallows every hex digit after it. The
    // no-break space and the plain space form one run, so no empty piece appears between AA and
    // BB.
    EXPECT_EQ(split_unicode_whitespace("AA\xC2\xA0 BB\xE3\x80\x80" "CC "), (Pieces{"AA", "BB", "CC"}));
}

}  // namespace
}  // namespace narvo
