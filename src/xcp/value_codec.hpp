#pragma once

// The one codec between tune texts, ECU bytes and numbers: a tune text of a
// data type becomes the bytes the ECU stores, in either byte order, and bytes
// read from the ECU become a number.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "series/sample_history.hpp"
#include "xcp/data_type.hpp"

namespace narvo {

// The bytes of a tune text: exactly the type's size, in the ECU's order
// (Motorola order when little_endian is false). Integers are decimal, or
// hexadecimal in hex_mode (the raw two's-complement pattern for signed types);
// F32 and F64 always read a decimal floating-point text and must be finite.
std::expected<std::vector<std::uint8_t>, std::string> parse_xcp_value(XcpDataType type, std::string_view text,
                                                                      bool little_endian, bool hex_mode);

// The number in the first size bytes (extra bytes are ignored). Allocates nothing.
std::expected<SampleValue, std::string> decode_xcp_value(XcpDataType type, std::span<const std::uint8_t> bytes,
                                                         bool little_endian);

// The bits of an integer value that a mask selects, shifted down by the
// mask's lowest set bit (a signed value's bits as its type holds them); a
// floating-point value, or a mask of 0, is left as it is.
SampleValue mask_xcp_value(const SampleValue& value, std::uint64_t mask);

}  // namespace narvo
