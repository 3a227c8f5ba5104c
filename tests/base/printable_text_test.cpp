#include "base/printable_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Escape sequences, the bell, carriage returns, the one-byte and two-byte
// forms of the control sequence introducer and bytes that are not UTF-8 are
// written as \xNN, the bidirectional embeddings, overrides and isolates and
// the bidirectional marks (U+200E, U+200F, U+061C) and the line and paragraph
// separators as \uNNNN; letters of any script, the joiners, the characters
// beside those ranges, the tab and the backslash stay.
TEST(PrintableText, ControlBytesAndStrayBytesAreWrittenOut) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"BO_ 1 Plain: 8 ECU", "BO_ 1 Plain: 8 ECU"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"red \x1b[31mtext\x1b[0m\r\n", "red \\x1B[31mtext\\x1B[0m\\x0D\\x0A"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"csi \xc2\x9b" "2J", "csi \\x9B2J"},
        {"stray \x9b" "2J \xff", "stray \\x9B2J \\xFF"},
        {"caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd", "caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd"},
        {"tab\there \\x41", "tab\there \\x41"},
        {"gpj.\xe2\x80\xae" "exe", "gpj.\\u202Eexe"},
        {"\xe2\x80\xaa\xe2\x80\xac \xe2\x81\xa6x\xe2\x81\xa9", "\\u202A\\u202C \\u2066x\\u2069"},
        {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
        {"\xe2\x80\x8e\xe2\x80\xaf\xe2\x81\xaa", "\\u200E\xe2\x80\xaf\xe2\x81\xaa"},
        {"a\xe2\x80\x8f" "b\xd8\x9c" "c", "a\\u200Fb\\u061Cc"},
        {"\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7 \xd9\x85\xe2\x80\x8c\xdb\x8c", "\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7 \xd9\x85\xe2\x80\x8c\xdb\x8c"},
        {"\xd8\x9b\xd8\x9d \xe2\x80\x8b", "\xd8\x9b\xd8\x9d \xe2\x80\x8b"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable_text(text), shown) << shown;
        EXPECT_EQ(printable_text(shown), shown) << "a second pass changes nothing: " << shown;
    }
}

// A cut falls between characters, never inside a written-out byte, and says so.
TEST(PrintableText, ALongTextIsCutBetweenCharacters) {
    EXPECT_EQ(printable_text("abcdef", 6), "abcdef");
    EXPECT_EQ(printable_text("abcdefg", 6), "abcdef…");
    EXPECT_EQ(printable_text("abcd\x1b" "efg", 6), "abcd\\x1B…");
    EXPECT_EQ(printable_text("abcde\xc3\xa9xyz", 6), "abcde\xc3\xa9…");
}

}  // namespace
}  // namespace narvo
