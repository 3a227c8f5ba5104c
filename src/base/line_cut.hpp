#pragma once

// A line of the Console or of a script's log is cut where it is made: a
// line longer than kLineKeptBytes keeps its first kLineKeptBytes bytes (cut
// between UTF-8 characters) and "… (N more bytes)" in place of the rest, so
// no text, however long, is copied, escaped, measured or drawn whole later.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace narvo {

inline constexpr std::size_t kLineKeptBytes = 4096;
// A line up to this long is kept whole: a line that was cut once (its kept
// bytes and the marker) comes through a second cut unchanged.
inline constexpr std::size_t kLongestLine = kLineKeptBytes + 40;

// The parts joined as one line, cut as above; N counts the bytes of all the
// parts left out. Only the bytes kept are copied.
std::string cut_line(std::initializer_list<std::string_view> parts);
inline std::string cut_line(std::string_view text) { return cut_line({text}); }

// The line escaped as printable_text escapes it, the escaping stopped once
// kLineKeptBytes of output are made: the bytes not escaped are counted in the
// marker, with those a marker the line already ends in counted (a line cut
// where it was made keeps its count). Only the bytes shown are read.
std::string printable_line(std::string_view text);

}  // namespace narvo
