#pragma once

// The data of a send_message: a "[...]" array of byte texts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The elements of a "[...]" text, or "Data must be an array like [0x01, 0x02]: {}".
std::expected<std::vector<std::string_view>, std::string> split_script_data_array(std::string_view text);
std::expected<std::vector<std::uint8_t>, std::string> parse_script_payload(std::string_view text);
// Hexadecimal first (optional 0x), then decimal; "Invalid data byte: {}".
std::expected<std::uint8_t, std::string> parse_script_data_byte(std::string_view text);

}  // namespace narvo
