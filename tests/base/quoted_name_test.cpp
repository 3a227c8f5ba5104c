#include "base/quoted_name.hpp"

#include <string>

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Runs of blanks fold to one space, line breaks and controls are escaped (not
// folded), and the shown text, escapes counted as shown, ends after 80
// characters with "…".
TEST(QuotedName, FoldsBlanksEscapesAndCutsAfterEightyShownCharacters) {
    const std::string eighty(80, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"crc check", "crc check"},
        {std::string(8'000, ' ') + "x" + std::string(8'000, '\t') + "y", " x y"},
        {"a \t\xc2\xa0\xe3\x80\x80" "b", "a b"},
        {"line\r\nbreak", "line\\x0D\\x0Abreak"},
        {eighty, eighty},
        {eighty + "b", eighty + "…"},
        {std::string(79, 'a') + "\xc3\xa9" "b", std::string(79, 'a') + "\xc3\xa9…"},
        {std::string(77, 'a') + "\x1b", std::string(77, 'a') + "…"},
        {std::string(76, 'a') + "\x1b", std::string(76, 'a') + "\\x1B"},
        {std::string(20, '\x07'), "\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07"},
        {std::string(21, '\x07'), "\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07\\x07…"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(quoted_name(name), shown) << name.substr(0, 100);
}

}  // namespace
}  // namespace narvo
