#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// Splits a line into words by POSIX shell rules: blanks, tabs and line breaks
// separate; single quotes keep everything literally; inside double quotes a
// backslash escapes only " \ $ ` and a line break; outside quotes a backslash
// makes the next character literal; a word beginning with # starts a comment.
// Nothing when a quote is left open or the line ends in a lone backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view line);

}  // namespace narvo
