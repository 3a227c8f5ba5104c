#pragma once

// The signal codec: the physical value of a DBC signal in a CAN / CAN FD payload,
// and the way back. Every view, the scripts, the App Builder, the Transmit editor
// and the command layer decode and encode signals through these functions.
//
// Bit numbering: byte k holds bits 8k (mask 0x01) to 8k+7 (mask 0x80).
// LittleEndian signals run upward from `start_bit` (their least significant bit);
// BigEndian signals start at their most significant bit and walk down, going on at
// bit 7 of the next byte after bit 0 of a byte. Bits beyond the payload read as 0
// and are never written.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "dbc/model.hpp"

namespace narvo {

// Physical value = raw × factor + offset, raw taken as unsigned, two's-complement
// signed, or an IEEE float (a 32-bit or 64-bit signal whose extended value type
// says so). A size-0 signal decodes to its offset. Never fails, never allocates.
double decode_signal(std::span<const std::uint8_t> payload, const Signal& signal);

// Writes the raw value of `value` into the signal's bits; all other bits keep
// their values. A value beyond the signal's raw range is saturated to the range.
// Errors: "Unsupported signal size: {}", "Signal {} has zero factor",
// "Signal {} raw value is negative"; the payload is untouched on error.
std::expected<void, std::string> encode_signal(std::span<std::uint8_t> payload, const Signal& signal, double value);

// Whether a signal carries data in this payload: plain signals and multiplexors
// always do. `extended` holds the message's SG_MUL_VAL_ entries. A multiplexed
// signal with such an entry is active exactly when its switch signal is active
// itself and holds a value within one of the entry's ranges (nested switches
// are followed); one without an entry is active when the message's first
// multiplexor signal holds its switch value. Every decoder asks this one rule.
bool multiplexed_signal_active(std::span<const std::uint8_t> payload, const Message& message, const Signal& signal,
                               std::span<const ExtendedMultiplex> extended = {});


}  // namespace narvo
