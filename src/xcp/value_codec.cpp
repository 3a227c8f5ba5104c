/*
 * Converts between typed text, a variable's raw bytes and graph values. parse_xcp_value trims the
 * text, turns it into a bit pattern by the float, hexadecimal or decimal parser, and writes that
 * pattern in the requested byte order. decode_xcp_value goes the other way and widens to a 64-bit
 * integer or a double, which mask_xcp_value can then reduce to a bit field. Bad text, a short
 * buffer and the Bytes type come back as messages, not exceptions.
 */
#include "xcp/value_codec.hpp"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keeps the low size bytes of the pattern: 0x1234 with size 2 gives 34 12, or 12 34 when the flag
// is false. Dropping the higher bits is what cuts a negative number down to its type's width. The
// size must not exceed 8, as a shift by 64 or more is undefined.
std::vector<std::uint8_t> little_endian_bytes(std::uint64_t bits, std::uint64_t size, bool little_endian) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    if (!little_endian) std::reverse(out.begin(), out.end());
    return out;
}

std::string decimal_error(XcpDataType type) {
    if (type == XcpDataType::U8) return "Expected U8 (0..255).";
    if (type == XcpDataType::I8) return "Expected I8 (-128..127).";
    return fmt::format("Expected {}.", xcp_data_type_name(type));
}

// The digits are the raw pattern, without a sign of their own: FF for an I8 is accepted and is
// stored as the byte that decodes to -1.
std::expected<std::uint64_t, std::string> parse_hex(XcpDataType type, std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto value = parse_hex_digits(text);
    if (!value) return std::unexpected(fmt::format("Expected {} hexadecimal value.", xcp_data_type_name(type)));
    const std::uint64_t bits = xcp_data_type_size(type) * 8;
    // For a U16, 1FFFF leaves 1 after the shift by 16 and is refused. The 64-bit types skip the
    // test because shifting by the full width is undefined.
    if (bits < 64 && *value >> bits != 0) {
        return std::unexpected(fmt::format("Expected {} hexadecimal value within {} bits.", xcp_data_type_name(type), bits));
    }
    return *value;
}

// The two's-complement pattern of a decimal integer within the type's range.
std::expected<std::uint64_t, std::string> parse_decimal(XcpDataType type, std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // Refuses every minus sign on an unsigned type, "-0" included.
        if (negative && !is_signed_data_type(type)) return std::unexpected(decimal_error(type));
        text.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone sign and a second sign are both refused.
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::unexpected(decimal_error(type));
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Catches numbers too large even for 64 bits, before the range of the type is tested.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(decimal_error(type));
    const std::uint64_t bits = xcp_data_type_size(type) * 8;
    if (is_signed_data_type(type)) {
        // For an I8 the limit is 128, so -128 passes while 128 is refused.
        const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // |min|; max is limit - 1
        if (negative ? magnitude > limit : magnitude >= limit) return std::unexpected(decimal_error(type));
        // Negates in unsigned arithmetic, which also works for the smallest I64. A magnitude of
        // 128 becomes ...FF80, whose low byte 80 is the I8 pattern of -128.
        return negative ? ~magnitude + 1 : magnitude;
    }
    if (bits < 64 && magnitude >> bits != 0) return std::unexpected(decimal_error(type));
    return magnitude;
}

// Only the first text is lowered, so the second must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == b;
}

// Optional sign, digits with an optional fraction and exponent, or inf, infinity, nan.
bool is_float_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view body = text.substr(i);
    // These words count as float text so that parse_float can answer them with its "must be
    // finite" message instead of the one for malformed input.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") || equals_ignoring_case(body, "nan")) {
        return true;
    }
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent mark needs digits, so "1e" and "1e+" are refused.
        if (exponent_digits == 0) return false;
    }
    // Anything left over, such as a unit after the number, makes the text invalid.
    return i == text.size();
}

// The text's form is checked first, then its value, so malformed input and a number out of range
// get different messages.
template <typename F>
std::expected<F, std::string> parse_float(std::string_view text, std::string_view name) {
    if (!is_float_text(text)) return std::unexpected(fmt::format("Expected a finite {} value.", name));
    const std::string not_finite = fmt::format("{} must be finite (NaN and infinity are not allowed).", name);
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but not a plus.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    F value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large rounds to infinity; too small rounds to a zero of the text's sign.
        const std::string copy(digits);
        errno = 0;
        const long double wide = std::strtold(copy.c_str(), nullptr);
        // The error code is the same for too large and too small, so a wider parse tells them
        // apart. As F32, 1e50 is at least 1 and is refused, while -1e-50 is below 1 and becomes
        // -0.
        if (std::fabs(wide) >= 1.0L) return std::unexpected(not_finite);
        return digits.starts_with('-') ? -F{0} : F{0};
    }
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::unexpected(fmt::format("Expected a finite {} value.", name));
    }
    // The words for infinity and NaN parse without an error code and are stopped here.
    if (!std::isfinite(value)) return std::unexpected(not_finite);
    return value;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> parse_xcp_value(XcpDataType type, std::string_view text,
                                                                      bool little_endian, bool hex_mode) {
    if (type == XcpDataType::Bytes) return std::unexpected(std::string("Raw byte array editing is not available yet."));
    text = trim_unicode(text);
    const std::uint64_t size = xcp_data_type_size(type);
    // The float types ignore hex_mode; their text is read as a decimal number either way.
    if (type == XcpDataType::F32) {
        const auto value = parse_float<float>(text, "F32");
        if (!value) return std::unexpected(value.error());
        return little_endian_bytes(std::bit_cast<std::uint32_t>(*value), size, little_endian);
    }
    if (type == XcpDataType::F64) {
        const auto value = parse_float<double>(text, "F64");
        if (!value) return std::unexpected(value.error());
        return little_endian_bytes(std::bit_cast<std::uint64_t>(*value), size, little_endian);
    }
    const auto bits = hex_mode ? parse_hex(type, text) : parse_decimal(type, text);
    if (!bits) return std::unexpected(bits.error());
    return little_endian_bytes(*bits, size, little_endian);
}

std::expected<SampleValue, std::string> decode_xcp_value(XcpDataType type, std::span<const std::uint8_t> bytes,
                                                         bool little_endian) {
    if (type == XcpDataType::Bytes) return std::unexpected(std::string("Raw byte arrays are not graphable."));
    const std::size_t size = static_cast<std::size_t>(xcp_data_type_size(type));
    // Only a shortage is refused; bytes beyond the type's size are ignored.
    if (bytes.size() < size) return std::unexpected(fmt::format("Expected {} bytes, received {}.", size, bytes.size()));
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Takes the least significant byte first in both orders. The bytes 12 34 of a big-endian
        // U16 are read as 34, then 12, and give 0x1234.
        const std::uint8_t b = little_endian ? bytes[i] : bytes[size - 1 - i];
        bits |= std::uint64_t{b} << (8 * i);
    }
    switch (type) {
        case XcpDataType::U8:
        case XcpDataType::U16:
        case XcpDataType::U32:
        case XcpDataType::U64: return SampleValue(bits);
        // The cast to the narrow signed type restores the sign before widening: FF becomes -1, not
        // 255.
        case XcpDataType::I8: return SampleValue(std::int64_t{static_cast<std::int8_t>(bits)});
        case XcpDataType::I16: return SampleValue(std::int64_t{static_cast<std::int16_t>(bits)});
        case XcpDataType::I32: return SampleValue(std::int64_t{static_cast<std::int32_t>(bits)});
        case XcpDataType::I64: return SampleValue(static_cast<std::int64_t>(bits));
        case XcpDataType::F32: return SampleValue(double{std::bit_cast<float>(static_cast<std::uint32_t>(bits))});
        // Only F64 gets here, since Bytes was refused at the top.
        default: return SampleValue(std::bit_cast<double>(bits));
    }
}

// Selects the masked bits and moves them down to bit 0: 0xAB with mask 0xF0 gives 0xA0, shifted by
// 4 to 10. Gaps inside the mask stay as zero bits.
SampleValue mask_xcp_value(const SampleValue& value, std::uint64_t mask) {
    // A zero mask means no masking. It must not reach the shift, because its count of trailing
    // zeros is 64. Doubles have no bit field and pass unchanged.
    if (mask == 0 || std::holds_alternative<double>(value)) return value;
    const int shift = std::countr_zero(mask);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return (*u & mask) >> shift;
    // Masked as an unsigned pattern, so the shift brings in zeros and the field is not
    // sign-extended: -1 with mask 0xF0 gives 15.
    const auto bits = static_cast<std::uint64_t>(std::get<std::int64_t>(value));
    return static_cast<std::int64_t>((bits & mask) >> shift);
}

}  // namespace narvo
