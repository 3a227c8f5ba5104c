#pragma once

// Small readings of a user's request shared by the request inference and the
// threshold guard: its ASCII words, the character before a position, the time
// window it names and the first number that is not a bus, an identifier or a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The maximal runs of ASCII letters, digits and "_", in order.
std::vector<std::string> ascii_words(std::string_view text);

// The code point that ends just before byte `at`.
char32_t char_before(std::string_view text, std::size_t at);

// The start and end number texts of "between A and B" or "A초부터 B", with
// the byte ranges they occupy.
struct TimeWindowRuns {
    std::string_view start;
    std::string_view end;
    std::size_t start_at = 0;
    std::size_t end_at = 0;
};
std::optional<TimeWindowRuns> time_window_runs(std::string_view text);

// The first run of digits, "." and non-ASCII numerals that is not the number of
// "bus N", part of a "0x" identifier or an end of the time window.
std::optional<std::string> first_free_number(std::string_view request);

}  // namespace narvo
