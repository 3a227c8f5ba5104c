/*
 * Converts between CAN payload bytes and physical signal values, and works out when a multiplexed
 * signal is present. signal_bit_range turns a signal's start bit, size and byte order into a byte
 * window plus a shift; decoding and encoding both go through that window, so they agree on the bit
 * layout. Decoding scales the raw value by factor and offset, and encoding reverses this. The
 * multiplex checks decode the switch signals with the same decoder and compare the result with a
 * switch value or with extended ranges. No state is kept between calls.
 */
#include "dbc/codec.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace narvo {
namespace {

using u128 = unsigned __int128;

// Bytes past the end read as zero, so a short frame still decodes with its missing bits cleared.
std::uint8_t byte_at(std::span<const std::uint8_t> payload, std::uint64_t index) {
    return index < payload.size() ? payload[index] : 0;
}

// Joins the window's bytes into one number with the signal's least significant bit at range.shift.
// A 64-bit Intel signal starting at bit 7 of a byte spans 9 bytes, or 72 bits, which is why a
// 64-bit accumulator would not be enough.
u128 gather(std::span<const std::uint8_t> payload, const SignalBitRange& range) {
    u128 acc = 0;
    if (range.big_endian) {
        for (unsigned j = 0; j < range.byte_count; ++j) acc = (acc << 8) | byte_at(payload, range.first_byte + j);
    } else {
        for (unsigned j = range.byte_count; j-- > 0;) acc = (acc << 8) | byte_at(payload, range.first_byte + j);
    }
    return acc;
}

void scatter(std::span<std::uint8_t> payload, const SignalBitRange& range, u128 bits) {
    for (unsigned j = 0; j < range.byte_count; ++j) {
        const std::uint64_t index = range.first_byte + j;
        if (index >= payload.size()) break;
        const std::uint8_t m = range.byte_mask(j);
        const auto v = static_cast<std::uint8_t>(bits >> range.byte_shift(j));
        payload[index] = static_cast<std::uint8_t>((payload[index] & ~m) | (v & m));
    }
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case for full width.
std::uint64_t low_mask(unsigned size) { return size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1; }

std::uint64_t read_raw(std::span<const std::uint8_t> payload, const SignalBitRange& range) {
    if (range.first_byte >= payload.size()) return 0;
    return static_cast<std::uint64_t>(gather(payload, range) >> range.shift) & low_mask(range.size);
}

void write_raw(std::span<std::uint8_t> payload, const SignalBitRange& range, std::uint64_t raw) {
    if (range.first_byte >= payload.size()) return;
    scatter(payload, range, static_cast<u128>(raw & low_mask(range.size)) << range.shift);
}

// The float type counts only with the matching size; a signal marked as float with 16 bits is
// handled as an integer.
bool is_float32(const Signal& s) {
    return s.extended_value_type == SignalExtendedValueType::IEEEfloat32Bit && s.signal_size == 32;
}
bool is_float64(const Signal& s) {
    return s.extended_value_type == SignalExtendedValueType::IEEEdouble64bit && s.signal_size == 64;
}

// q rounded half away from zero, saturated to the signal's raw range.
std::expected<std::uint64_t, std::string> integer_raw(const Signal& signal, unsigned size, double q) {
    const double r = std::round(q);
    if (signal.value_type == ValueType::Signed) {
        // Powers of two are exact doubles while INT64_MAX is not, so the upper limit is tested as
        // r >= -lowest. For 8 bits, 200 is at least 128 and becomes 127. Clamping before the cast
        // matters because converting an out-of-range double to an integer is undefined.
        const double lowest = -std::ldexp(1.0, static_cast<int>(size) - 1);  // exact for every size
        std::int64_t value = 0;
        if (std::isnan(r)) {
            value = 0;
        } else if (r < lowest) {
            value = size == 64 ? INT64_MIN : -(std::int64_t{1} << (size - 1));
        } else if (r >= -lowest) {
            value = size == 64 ? INT64_MAX : (std::int64_t{1} << (size - 1)) - 1;
        } else {
            value = static_cast<std::int64_t>(r);
        }
        return static_cast<std::uint64_t>(value) & low_mask(size);
    }
    // Tested after rounding: -0.4 becomes -0.0 and is stored as 0, while -0.5 becomes -1 and is
    // refused. Values that are too large are clamped instead, so 5000 in 12 bits gives 4095.
    if (r < 0) return std::unexpected(fmt::format("Signal {} raw value is negative", signal.name));
    if (std::isnan(r)) return 0;
    const std::uint64_t highest = low_mask(size);
    if (r >= std::ldexp(1.0, static_cast<int>(size))) return highest;
    return static_cast<std::uint64_t>(r);
}

}  // namespace

// Sizes above 64 are treated as 64. Intel example: start bit 12 and size 10 give first byte 1,
// shift 4 and (14 + 7) / 8 = 2 bytes.
SignalBitRange signal_bit_range(const Signal& signal) {
    const unsigned size = signal.signal_size > 64 ? 64 : static_cast<unsigned>(signal.signal_size);
    const std::uint64_t first_byte = signal.start_bit / 8;
    const unsigned bit_in_byte = static_cast<unsigned>(signal.start_bit % 8);
    const bool big_endian = signal.byte_order != ByteOrder::LittleEndian;
    if (size == 0) return {first_byte, 0, bit_in_byte, 0, big_endian};
    if (!big_endian) {
        const unsigned end = bit_in_byte + size;
        return {first_byte, (end + 7) / 8, bit_in_byte, size, false};
    }
    // Motorola bits form one big-endian bit stream; the start bit is its
    // (7 - bit_in_byte)-th bit counted from the most significant bit of the byte.
    const unsigned end = (7 - bit_in_byte) + size;
    // Start bit 5 with size 8 gives end 10, so 2 bytes, and 16 - 10 = 6 bits below the signal,
    // which become the shift.
    const unsigned count = (end + 7) / 8;
    return {first_byte, count, count * 8 - end, size, true};
}

unsigned SignalBitRange::byte_shift(unsigned j) const noexcept { return big_endian ? 8 * (byte_count - 1 - j) : 8 * j; }

// For a Motorola signal with start bit 5 and size 8, 0xFF << 6 is 0x3FC0, so byte 0 gets 0x3F and
// byte 1 gets 0xC0.
std::uint8_t SignalBitRange::byte_mask(unsigned j) const noexcept {
    const u128 mask = static_cast<u128>(low_mask(size)) << shift;
    return static_cast<std::uint8_t>(mask >> byte_shift(j));
}

// Bits are numbered as byte * 8 + bit in byte in either byte order, so for Motorola this need not
// be the signal's least significant bit: start bit 5 with size 8 covers 0 to 5 and 14 to 15,
// giving 0 here and 15 in highest_bit. A size of zero has no mask and gives the start bit.
std::uint64_t SignalBitRange::lowest_bit() const noexcept {
    for (unsigned j = 0; j < byte_count; ++j) {
        if (const std::uint8_t mask = byte_mask(j)) return (first_byte + j) * 8 + static_cast<unsigned>(std::countr_zero(mask));
    }
    return first_byte * 8 + shift;
}

std::uint64_t SignalBitRange::highest_bit() const noexcept {
    for (unsigned j = byte_count; j-- > 0;) {
        if (const std::uint8_t mask = byte_mask(j)) return (first_byte + j) * 8 + 7 - static_cast<unsigned>(std::countl_zero(mask));
    }
    return first_byte * 8 + shift;
}

double decode_signal(std::span<const std::uint8_t> payload, const Signal& signal) {
    // Also guards the sign test below, which would otherwise shift by size - 1 with a size of
    // zero.
    if (signal.signal_size == 0) return signal.offset;
    const SignalBitRange range = signal_bit_range(signal);
    const unsigned size = range.size;
    const std::uint64_t raw = read_raw(payload, range);
    double x = 0.0;
    if (is_float32(signal)) {
        x = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
    } else if (is_float64(signal)) {
        x = std::bit_cast<double>(raw);
    } else if (signal.value_type == ValueType::Signed && ((raw >> (size - 1)) & 1) != 0) {
        // Fills the bits above the signal with ones: 0xFE in 8 bits becomes -2.
        x = static_cast<double>(static_cast<std::int64_t>(raw | ~low_mask(size)));
    } else {
        x = static_cast<double>(raw);
    }
    const double scaled = x * signal.factor;  // two roundings: no fused multiply-add
    return scaled + signal.offset;
}

std::expected<void, std::string> encode_signal(std::span<std::uint8_t> payload, const Signal& signal, double value) {
    if (signal.signal_size < 1 || signal.signal_size > 64) {
        return std::unexpected(fmt::format("Unsupported signal size: {}", signal.signal_size));
    }
    if (signal.factor == 0.0) return std::unexpected(fmt::format("Signal {} has zero factor", signal.name));
    const auto size = static_cast<unsigned>(signal.signal_size);
    // Inverse of the decoding formula: value 25 with offset -40 and factor 0.1 gives about 650,
    // and for integer signals integer_raw rounds away the division error.
    const double q = (value - signal.offset) / signal.factor;
    std::uint64_t raw = 0;
    if (is_float32(signal)) {
        raw = std::bit_cast<std::uint32_t>(static_cast<float>(q));
    } else if (is_float64(signal)) {
        raw = std::bit_cast<std::uint64_t>(q);
    } else {
        const auto integer = integer_raw(signal, size, q);
        if (!integer) return std::unexpected(integer.error());
        raw = *integer;
    }
    write_raw(payload, signal_bit_range(signal), raw);
    return {};
}

// Uses the scaled value, so raw 2 with factor 2 and offset 0 selects 4. Fractions are cut off,
// negative and NaN values give 0, and values from 2^64 up give the largest integer, because
// casting them would be undefined.
std::uint64_t multiplexor_switch_value(std::span<const std::uint8_t> payload, const Signal& multiplexor) {
    const double selector = decode_signal(payload, multiplexor);
    if (selector >= 18446744073709551616.0) return ~std::uint64_t{0};
    if (selector > 0) return static_cast<std::uint64_t>(selector);
    return 0;
}

namespace {

bool is_multiplexed(const Signal& signal) {
    const MultiplexerKind kind = signal.multiplexer_indicator.kind;
    return kind == MultiplexerKind::MultiplexedSignal || kind == MultiplexerKind::MultiplexorAndMultiplexedSignal;
}

// The message's first multiplexor signal, which a multiplexed signal without
// an SG_MUL_VAL_ entry switches on; nullptr when it has none.
const Signal* first_multiplexor(const Message& message) {
    for (const Signal& candidate : message.signals) {
        const MultiplexerKind kind = candidate.multiplexer_indicator.kind;
        if (kind == MultiplexerKind::Multiplexor || kind == MultiplexerKind::MultiplexorAndMultiplexedSignal) return &candidate;
    }
    return nullptr;
}

bool first_multiplexor_selects(std::span<const std::uint8_t> payload, const Message& message, const Signal& signal) {
    const Signal* multiplexor = first_multiplexor(message);
    return multiplexor != nullptr && multiplexor_switch_value(payload, *multiplexor) == signal.multiplexer_indicator.switch_value;
}

// Matches by signal name alone, so the entries passed in must belong to the message at hand.
const ExtendedMultiplex* entry_of(std::span<const ExtendedMultiplex> extended, const Signal& signal) {
    for (const ExtendedMultiplex& candidate : extended) {
        if (candidate.signal_name == signal.name) return &candidate;
    }
    return nullptr;
}

const Signal* signal_named(const Message& message, std::string_view name) {
    for (const Signal& signal : message.signals) {
        if (signal.name == name) return &signal;
    }
    return nullptr;
}

// The rule with SG_MUL_VAL_ entries; `depth` bounds the chain of switches so that
// a cycle of entries ends (as inactive).
bool active_with_entries(std::span<const std::uint8_t> payload, const Message& message, const Signal& signal,
                         std::span<const ExtendedMultiplex> extended, std::size_t depth) {
    if (!is_multiplexed(signal)) return true;
    const ExtendedMultiplex* entry = entry_of(extended, signal);
    if (entry == nullptr) return first_multiplexor_selects(payload, message, signal);
    // Without a cycle a chain visits each signal at most once and stays within this bound.
    if (depth > message.signals.size()) return false;
    const Signal* multiplexor = signal_named(message, entry->multiplexor_signal_name);
    // A nested switch counts only if it is itself active; otherwise its bits do not carry its
    // value in this frame.
    if (multiplexor == nullptr || !active_with_entries(payload, message, *multiplexor, extended, depth + 1)) return false;
    const std::uint64_t value = multiplexor_switch_value(payload, *multiplexor);
    for (const ExtendedMultiplexMapping& range : entry->mappings) {
        if (value >= range.min_value && value <= range.max_value) return true;
    }
    return false;
}

}  // namespace

bool multiplexed_signal_active(std::span<const std::uint8_t> payload, const Message& message, const Signal& signal,
                               std::span<const ExtendedMultiplex> extended) {
    if (!is_multiplexed(signal)) return true;
    if (extended.empty()) return first_multiplexor_selects(payload, message, signal);
    return active_with_entries(payload, message, signal, extended, 0);
}

// Walks from the signal outward and lists the conditions that must hold together, following the
// same chain that active_with_entries checks against a payload. An empty list means the signal is
// not multiplexed. When the chain cannot be resolved, one default switch replaces everything
// gathered so far.
std::vector<MultiplexSwitch> multiplex_switches(const Message& message, const Signal& signal,
                                                std::span<const ExtendedMultiplex> extended) {
    std::vector<MultiplexSwitch> switches;
    const Signal* current = &signal;
    for (std::size_t depth = 0; is_multiplexed(*current); ++depth) {
        const ExtendedMultiplex* entry = entry_of(extended, *current);
        if (entry == nullptr) {
            // The first multiplexor's own switches are not asked.
            const Signal* multiplexor = first_multiplexor(message);
            if (multiplexor == nullptr) return {MultiplexSwitch{}};
            const std::uint64_t value = current->multiplexer_indicator.switch_value;
            switches.push_back(MultiplexSwitch{multiplexor, {{value, value}}});
            return switches;
        }
        if (depth > message.signals.size()) return {MultiplexSwitch{}};
        const Signal* multiplexor = signal_named(message, entry->multiplexor_signal_name);
        if (multiplexor == nullptr) return {MultiplexSwitch{}};
        switches.push_back(MultiplexSwitch{multiplexor, entry->mappings});
        current = multiplexor;
    }
    return switches;
}

}  // namespace narvo
