#pragma once

// A name quoted from a file into a question the user answers (a script's, an
// input's): kept short enough that it cannot push the question off the
// screen, and escaped.

#include <cstddef>
#include <string>
#include <string_view>

namespace narvo {

inline constexpr std::size_t kQuotedNameCharacters = 80;

// The name with each run of blanks (space, tab and the other Unicode space
// characters) folded to one space, escaped as printable_text does, and cut
// after 80 shown characters with "…".
std::string quoted_name(std::string_view name);

}  // namespace narvo
