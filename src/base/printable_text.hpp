#pragma once

// Text quoted from a file, made safe to show: a file may hold any bytes, and
// a terminal takes control bytes (escape sequences, the bell, a carriage
// return) as commands, and the bidirectional controls reorder what is shown.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace narvo {

// The text with each control character (U+0000 to U+001F but the tab,
// U+007F to U+009F) and each byte that is not part of valid UTF-8 written as
// \xNN, each bidirectional embedding, override or isolate (U+202A to
// U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
// U+2029) as \uNNNN; every other character is kept. Output beyond `longest` bytes is cut between characters
// and ends with "…". A text that went through once comes back unchanged.
std::string printable_text(std::string_view text, std::size_t longest = std::numeric_limits<std::size_t>::max());

// The escaped form of the text's start: characters are escaped as above until
// the output reaches `longest` bytes (the last escape may pass it by a few);
// `read` is set to the bytes of the text that output covers.
std::string printable_prefix(std::string_view text, std::size_t longest, std::size_t& read);

// A text of several lines, each line as printable_text writes it and each
// line end ("\n") kept: a table or a list of problems quoted whole.
std::string printable_lines(std::string_view text);

}  // namespace narvo
