#pragma once

#include "can/frame.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace narvo {

// One TRC line (without its line end) to a frame (an "ER" record to an error
// frame), or nothing for comments, header lines, status and event records and
// malformed lines. The columns are
// found from the contents, so version 1.x and 2.x layouts are read alike.
std::optional<CanFrame> parse_trc_log(std::string_view line);

// Identifier field: "0x" prefixes and trailing "h"/"x" removed, 1..8 hex digits.
std::optional<std::uint32_t> parse_trc_hex_id(std::string_view field);
// Whether an identifier below 0x800 is extended: an "x" suffix or more than 4 digits.
bool trc_id_is_extended(std::string_view field);
// A decimal length with an optional "+", at most 64.
std::optional<std::uint8_t> parse_trc_dlc(std::string_view field);
// One or two hex digits, "0x" prefixes and "h" suffixes removed.
std::optional<std::uint8_t> parse_trc_data_byte(std::string_view field);
// Milliseconds (trailing ")" removed) to microseconds; negative and NaN give 0.
std::optional<std::uint64_t> parse_trc_time(std::string_view field);

}  // namespace narvo
