#pragma once

// The command a request in English or Korean asks for, decided from the names
// the evidence holds; the planner's text when nothing is certain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace narvo {

std::string infer_commands_from_request(std::string_view request, std::string_view evidence,
                                        std::string_view planner_text);

// The number after "bus" (blanks allowed between), or nothing.
std::optional<std::int32_t> bus_number_in_text(std::string_view text);
// "between A and B" or "A초부터 B": start and end in microseconds.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_time_window(std::string_view text);
// Levenshtein distance over bytes.
std::uint64_t edit_distance(std::string_view a, std::string_view b);
// (score, name) of every signal name that shares words with the request words.
std::vector<std::pair<std::uint64_t, std::string>> signal_word_overlap(const std::vector<std::string>& names,
                                                                       const std::vector<std::string>& lowered_words);

}  // namespace narvo
