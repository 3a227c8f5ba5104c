/*
 * Converts between CAN frames and SLCAN text lines, and builds the commands that set an adapter's
 * bit rates. The functions keep no state between calls. Encoding and decoding mirror each other: a
 * letter gives the frame type, then come a fixed-width hex identifier, one length code digit and
 * two hex digits per data byte. Lines are handled without their carriage return, which the serial
 * worker adds on sending and strips on receiving. Input that does not fit gives an empty result;
 * only the custom timing command explains its refusal in text.
 */
#include "hardware/slcan/protocol.hpp"

#include <array>

#include <fmt/format.h>

#include "can/fd_length.hpp"
#include "base/ascii_text.hpp"
#include "can/transmit_format.hpp"

namespace narvo {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint64_t kAdapterClockHz = 60'000'000;

// Writes the most significant digit first and drops bits above the requested width: 0x123 with 3
// digits uses shifts 8, 4 and 0 and gives "123". The shift must stay signed, since the loop ends
// when it drops below zero.
void append_hex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

// An unsigned hexadecimal number filling the whole field; a leading '+' is accepted.
std::optional<std::uint32_t> parse_hex_field(std::string_view field) {
    // The sign takes up one of the field's characters, so "+12" in a three-digit field is read as
    // 0x12.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    const auto value = parse_hex_digits(field, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

struct LineKind {
    std::size_t id_digits;
    bool extended;
    bool remote;
    bool fd;
    bool brs;
};

std::optional<LineKind> line_kind(char first) {
    switch (first) {
        case 't': return LineKind{3, false, false, false, false};
        case 'T': return LineKind{8, true, false, false, false};
        case 'r': return LineKind{3, false, true, false, false};
        case 'R': return LineKind{8, true, true, false, false};
        case 'd': return LineKind{3, false, false, true, false};
        case 'D': return LineKind{8, true, false, true, false};
        case 'b': return LineKind{3, false, false, true, true};
        case 'B': return LineKind{8, true, false, true, true};
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint8_t> slcan_length_of_code(char code) {
    const int value = hex_digit_value(code);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint8_t>(can_fd_length_for_code(static_cast<std::uint8_t>(value)));
}

char slcan_code_for_length(std::size_t length) {
    return kHexDigits[can_fd_code_for_length(length)];
}

std::string slcan_transmit_command(const CanFrame& frame) {
    const auto data = frame.data();
    const TransmitFormat format = transmit_format_of(frame);
    std::string command;
    // Room for the longest command: type letter, eight identifier digits, length code and 64 data
    // bytes as 128 hex digits.
    command.reserve(1 + 8 + 1 + 128);
    if (format.remote) {
        command.push_back(frame.is_extended ? 'R' : 'r');
    } else if (format.fd) {
        if (frame.is_extended) {
            command.push_back(format.bit_rate_switch ? 'B' : 'D');
        } else {
            command.push_back(format.bit_rate_switch ? 'b' : 'd');
        }
    } else {
        command.push_back(frame.is_extended ? 'T' : 't');
    }
    if (frame.is_extended) {
        append_hex(command, frame.id & 0x1FFFFFFFU, 8);
    } else {
        // Keeps 11 bits, so the identifier fits three digits: 0x923 goes out as "123".
        append_hex(command, frame.id & 0x7FFU, 3);
    }
    if (format.remote) {
        command.push_back(slcan_code_for_length(format.remote_length));
        return command;
    }
    const char code = slcan_code_for_length(data.size());
    command.push_back(code);
    for (std::uint8_t byte : data) append_hex(command, byte, 2);
    // The code came from kHexDigits, so the optional holds a value here. Ten data bytes get code
    // '9', which stands for 12, so two "00" pairs follow.
    const std::size_t padded = *slcan_length_of_code(code);
    for (std::size_t i = data.size(); i < padded; ++i) command.append("00");
    return command;
}

std::optional<CanFrame> decode_slcan_line(std::string_view line) {
    if (line.empty()) return std::nullopt;
    const auto kind = line_kind(line.front());
    if (!kind) return std::nullopt;
    // Guarantees that the length code can be indexed below. The shortest standard line, "t1230",
    // has exactly 1 + 3 + 1 characters.
    if (line.size() < 1 + kind->id_digits + 1) return std::nullopt;
    const auto id = parse_hex_field(line.substr(1, kind->id_digits));
    if (!id) return std::nullopt;
    const auto length = slcan_length_of_code(line[1 + kind->id_digits]);
    if (!length) return std::nullopt;

    CanFrame frame;
    frame.id = *id;
    frame.is_extended = kind->extended;
    frame.is_remote = kind->remote;
    frame.is_fd = kind->fd;
    frame.is_brs = kind->brs;
    if (kind->remote) {
        // Codes above 8 stand for CAN FD lengths, which a classic remote frame cannot have, so 'F'
        // (64) becomes 8. No data is expected after the code, hence the early return.
        frame.dlc = std::min<std::uint8_t>(*length, 8);
        return frame;
    }
    const std::size_t data_start = 1 + kind->id_digits + 1;
    // Each data byte needs two characters: "t1232AABB" has 5 + 4. A shorter line is rejected
    // before any indexing, while characters after the data are ignored.
    if (line.size() < data_start + 2 * std::size_t{*length}) return std::nullopt;
    std::array<std::uint8_t, FramePayload::kMaxLength> bytes{};
    for (std::size_t i = 0; i < *length; ++i) {
        const int high = hex_digit_value(line[data_start + 2 * i]);
        const int low = hex_digit_value(line[data_start + 2 * i + 1]);
        // One bad digit rejects the whole line, so no partly decoded frame is returned.
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    frame.set_data(std::span<const std::uint8_t>(bytes.data(), *length));
    return frame;
}

// There are three outcomes: an empty optional when custom timing is disabled, an error text when
// the timing is refused, and otherwise the command.
std::expected<std::optional<std::string>, std::string> slcan_timing_command(char letter, std::uint32_t bitrate,
                                                                           const CanBitTimingConfig& timing,
                                                                           bool data_phase) {
    if (!timing.enabled) return std::optional<std::string>{};
    // The lower limits also keep the divisor below from being zero, and no upper limit exceeds
    // 255, so each value fits its two hex digits.
    const bool within = data_phase ? (timing.prescaler >= 1 && timing.prescaler <= 32 && timing.tseg1 >= 1 &&
                                      timing.tseg1 <= 32 && timing.tseg2 >= 1 && timing.tseg2 <= 16)
                                   : (timing.prescaler >= 1 && timing.prescaler <= 255 && timing.tseg1 >= 2 &&
                                      timing.tseg1 <= 255 && timing.tseg2 >= 2 && timing.tseg2 <= 128);
    if (!within) return std::unexpected(fmt::format("{} timing is outside WeAct USB2CANFD limits.", letter));
    const std::uint64_t divisor =
        std::uint64_t{timing.prescaler} * (1 + std::uint64_t{timing.tseg1} + std::uint64_t{timing.tseg2});
    // The remainder is tested as well, because integer division alone would accept a rate that is
    // only approximately right. For 500000 bit/s the divisor must be 120, for example prescaler 1,
    // tseg1 95 and tseg2 24 (1 + 95 + 24), which gives "S015F18".
    if (kAdapterClockHz % divisor != 0 || kAdapterClockHz / divisor != bitrate) {
        return std::unexpected(fmt::format("{} timing does not produce the selected bitrate {}.", letter, bitrate));
    }
    std::string command(1, letter);
    append_hex(command, timing.prescaler, 2);
    append_hex(command, timing.tseg1, 2);
    append_hex(command, timing.tseg2, 2);
    return std::optional<std::string>(std::move(command));
}

// Only exact rates match. The returned views point at string literals, so they stay valid after
// the call.
std::optional<std::string_view> slcan_standard_nominal_command(std::uint32_t bitrate) {
    switch (bitrate) {
        case 125000: return "S4";
        case 250000: return "S5";
        case 500000: return "S6";
        case 1000000: return "S8";
        default: return std::nullopt;
    }
}

std::optional<std::string_view> slcan_standard_data_command(std::uint32_t bitrate) {
    switch (bitrate) {
        case 1000000: return "Y1";
        case 2000000: return "Y2";
        case 3000000: return "Y3";
        case 4000000: return "Y4";
        case 5000000: return "Y5";
        default: return std::nullopt;
    }
}

}  // namespace narvo
