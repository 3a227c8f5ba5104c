#pragma once

// Sending one frame from the command line: the identifier and data parsers,
// and the send (or dry run) through the session's open back end.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/session.hpp"

namespace narvo {

// "0x"/"0X" then hexadecimal, else decimal, else bare hexadecimal; white space
// around it ignored; below 0x20000000. Errors "Invalid CAN ID: {}" and "CAN ID
// out of range: {}" quote the text as given.
std::expected<std::uint32_t, std::string> parse_cli_can_id(std::string_view text);

// One byte: an optional "0x"/"0X", then hexadecimal digits worth at most 0xFF.
std::expected<std::uint8_t, std::string> parse_data_byte_token(std::string_view token);

// The payload of a data text: blanks, '-' and '_' removed; comma-separated
// tokens, or else pairs of hexadecimal digits; at most 64 bytes.
std::expected<std::vector<std::uint8_t>, std::string> parse_cli_data(std::string_view text);

// Builds the frame and prints "Dry run TX {}", or transmits it through the
// running measurement's back end, appends it to the session's frames and
// prints "TX {}". A payload the session's protocol cannot carry (more than 8
// bytes on classic CAN, a length that is no CAN FD length) is refused with
// the lengths allowed. A frame for a bus other than the open input's is
// refused before it is sent ("Bus {} is not open; the open input is bus {}.").
std::expected<void, std::string> cli_send_frame(CliSession& session, StoredBusNumber bus, std::string_view id_text,
                                                std::string_view data_text, bool dry_run);

}  // namespace narvo
