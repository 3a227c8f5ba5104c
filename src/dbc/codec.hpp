#pragma once

// The signal codec: the physical value of a DBC signal in a CAN / CAN FD payload,
// and the way back. Values are read out of frames through the signal sampler
// (series/sampler.hpp), which asks the codec; the Transmit editor and the
// scripts' set_signal compose payloads with it; the Signal Tree shows the bit
// range it reads.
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
#include <vector>

#include "dbc/model.hpp"

namespace narvo {

// Where a signal's bits lie: `byte_count` bytes from payload byte `first_byte`,
// read as one accumulator (little-endian byte order for LittleEndian signals,
// big-endian for BigEndian ones) in which the signal occupies `size` bits from
// bit `shift` upward. `size` is the number of bits the codec reads: the
// signal's size, at most 64. A size-0 signal occupies no byte; its range is its
// start bit alone.
struct SignalBitRange {
    std::uint64_t first_byte = 0;
    unsigned byte_count = 0;
    unsigned shift = 0;
    unsigned size = 0;
    bool big_endian = false;

    // Where payload byte first_byte + j lies in the accumulator, in bits.
    [[nodiscard]] unsigned byte_shift(unsigned j) const noexcept;
    // The signal's bits within payload byte first_byte + j.
    [[nodiscard]] std::uint8_t byte_mask(unsigned j) const noexcept;
    // The lowest and the highest bit number the signal occupies (bit b of byte k is 8k + b).
    [[nodiscard]] std::uint64_t lowest_bit() const noexcept;
    [[nodiscard]] std::uint64_t highest_bit() const noexcept;
};

SignalBitRange signal_bit_range(const Signal& signal);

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

// The value a multiplexor switches on in a payload: its decoded value as a
// whole number (negative values count as 0, values beyond the range as the largest).
std::uint64_t multiplexor_switch_value(std::span<const std::uint8_t> payload, const Signal& multiplexor);

// One switch a multiplexed signal depends on: the multiplexor and the ranges
// of its switch value that select the signal.
struct MultiplexSwitch {
    const Signal* multiplexor = nullptr;  // none: the rule never selects the signal
    std::vector<ExtendedMultiplexMapping> selecting;
};

// The switches the rule above asks about `signal`: its own multiplexor's
// first, then the one that multiplexor depends on, and so on. The signal is
// active exactly when every switch holds one of its selecting values. Empty
// for a signal that is not multiplexed; a single switch without a multiplexor
// or values when the rule never selects it (no multiplexor, a switch signal
// that is not in the message, a cycle of switches).
std::vector<MultiplexSwitch> multiplex_switches(const Message& message, const Signal& signal,
                                                std::span<const ExtendedMultiplex> extended = {});


}  // namespace narvo
