#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/config.hpp"
#include "can/frame.hpp"

namespace narvo {

// Payload length of an SLCAN / CAN FD length code character ('0'..'9', 'A'..'F', either case).
std::optional<std::uint8_t> slcan_length_of_code(char code);
// Length code digit for a payload length: the length itself up to 8, else the
// smallest CAN FD length that holds it ('9' = 12, 'A' = 16, ..., 'F' = 64).
char slcan_code_for_length(std::size_t length);

// The transmit command for a frame, without the terminating carriage return.
// Data frames are padded with zeros to the length their code stands for;
// classic remote frames are sent as "r"/"R" with their length code and no data.
std::string slcan_transmit_command(const CanFrame& frame);

// Decodes one received SLCAN line (without line end); empty when it is not a frame line.
std::optional<CanFrame> decode_slcan_line(std::string_view line);

// Custom bit-timing command for one phase ('S' arbitration, 'Y' data), checked
// against the adapter's 60 MHz clock and limits. Empty when the timing is not enabled.
std::expected<std::optional<std::string>, std::string> slcan_timing_command(char letter, std::uint32_t bitrate,
                                                                           const CanBitTimingConfig& timing,
                                                                           bool data_phase);

// Standard bit-rate commands ("S4".."S8", "Y1".."Y5"); empty for other rates.
std::optional<std::string_view> slcan_standard_nominal_command(std::uint32_t bitrate);
std::optional<std::string_view> slcan_standard_data_command(std::uint32_t bitrate);

}  // namespace narvo
