#pragma once

// A name, path, argument or value quoted from input into a line the user
// reads (a question, a message, a status text): kept short enough that it
// cannot push the line off the screen, and escaped.

#include <cstddef>
#include <string>
#include <string_view>

namespace narvo {

inline constexpr std::size_t kQuotedNameCharacters = 80;

// The name with each run of blanks (space, tab and the other Unicode space
// characters) folded to one space, escaped as printable_text does, and cut
// after 80 shown characters with "…".
std::string quoted_name(std::string_view name);

// `text` with each occurrence of `name` written as quoted_name writes it: a
// message made where the name was read, which quotes it whole, shown with
// the name cut.
std::string with_quoted_name(std::string_view text, std::string_view name);

}  // namespace narvo
