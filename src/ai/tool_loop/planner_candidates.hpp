#pragma once

// The buses, identifiers, messages, signals and discrete states that the
// evidence text of a turn already names (read from tool-result rows).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

struct MessageCandidates {
    std::vector<std::int64_t> buses;     // distinct, ascending
    std::vector<std::string> ids;        // "0x..." as written, distinct, byte order
    std::vector<std::string> messages;   // distinct, byte order
};

MessageCandidates collect_message_candidates(std::string_view evidence);
std::vector<std::string> collect_signal_candidates(std::string_view evidence);
// "Signal|value|label" rows after one leading empty text.
std::vector<std::string> collect_state_candidates(std::string_view evidence);

}  // namespace narvo
