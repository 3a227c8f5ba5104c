/*
 * Reads an identifier and data bytes from command-line text and sends them as one CAN frame
 * through the session's back end. cli_send_frame parses both texts, checks the length against the
 * session's protocol and builds the frame; a dry run ends there with a printout. A real send
 * further needs a running measurement, a back end and the bus that is open. A frame that was sent
 * is printed and joins the session's frames.
 */
#include "cli/transmit.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "base/text_trim.hpp"
#include "can/fd_length.hpp"
#include "cli/frame_line.hpp"
#include "cli/measurement.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {
namespace {

// The type T sets the range: as a byte, "FF" gives 255 and "100" is refused as an overflow. The
// whole text must be digits of the base, and a minus sign is refused since T is unsigned.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A classic frame carries 0 to 8 bytes; a CAN FD frame one of the lengths its
// length codes stand for.
std::expected<void, std::string> check_payload_length(std::size_t length, CanProtocol protocol) {
    if (protocol == CanProtocol::Can20) {
        if (length <= 8) return {};
        return std::unexpected(fmt::format(
            "A classic CAN frame carries 0 to 8 data bytes, not {}; set the protocol to canfd for longer payloads.", length));
    }
    // Lengths between the steps are refused, not padded: 9 bytes do not become 12.
    if (std::ranges::find(kCanFdLengthOfCode, length) != kCanFdLengthOfCode.end()) return {};
    return std::unexpected(fmt::format(
        "A CAN FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not {}.", length));
}

}  // namespace

std::expected<std::uint32_t, std::string> parse_cli_can_id(std::string_view text) {
    const std::string_view trimmed = trim_ascii(text);
    std::optional<std::uint32_t> value;
    if (trimmed.starts_with("0x") || trimmed.starts_with("0X")) {
        value = parse_unsigned<std::uint32_t>(trimmed.substr(2), 16);
    } else {
        value = parse_unsigned<std::uint32_t>(trimmed, 10);
        // Decimal comes first here, the reverse of the stats filter: "100" is 100 (0x64), while
        // "1F" fails as decimal and is then read as 31. A number that is valid as decimal but too
        // large, such as 600000000, is out of range and gets no second reading.
        if (!value) value = parse_unsigned<std::uint32_t>(trimmed, 16);
    }
    if (!value) return std::unexpected(fmt::format("Invalid CAN ID: {}", quoted_name(text)));
    if (*value >= 0x20000000) return std::unexpected(fmt::format("CAN ID out of range: {}", quoted_name(text)));
    return *value;
}

std::expected<std::uint8_t, std::string> parse_data_byte_token(std::string_view token) {
    std::string_view digits = token;
    // The prefix is removed because from_chars does not accept one in base 16.
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    const auto value = parse_unsigned<std::uint8_t>(digits, 16);
    if (!value) return std::unexpected(fmt::format("Invalid data byte: {}", quoted_name(token)));
    return *value;
}

std::expected<std::vector<std::uint8_t>, std::string> parse_cli_data(std::string_view text) {
    std::string compact(text);
    // Spaces, dashes and underscores go before any splitting, so "11 22-33" and "112233" both give
    // three bytes.
    std::erase_if(compact, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    // The tokens are views into `compact`, which must stay alive and unchanged until the bytes are
    // parsed.
    std::vector<std::string_view> tokens;
    const std::string_view view(compact);
    if (view.find(',') != std::string_view::npos) {
        std::size_t start = 0;
        while (start <= view.size()) {
            const std::size_t comma = std::min(view.find(',', start), view.size());
            // Empty pieces are skipped, so "1,,0x0A," gives the two bytes 1 and 10. With commas a
            // byte may have a single digit or a prefix; without them each byte takes exactly two
            // characters.
            if (comma > start) tokens.push_back(view.substr(start, comma - start));
            start = comma + 1;
        }
    } else {
        if (view.size() % 2 != 0) return std::unexpected("Data hex string must contain an even number of digits.");
        for (std::size_t i = 0; i < view.size(); i += 2) tokens.push_back(view.substr(i, 2));
    }
    if (tokens.size() > 64) return std::unexpected("CAN data cannot exceed 64 bytes.");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(tokens.size());
    for (std::string_view token : tokens) {
        auto byte = parse_data_byte_token(token);
        if (!byte) return std::unexpected(byte.error());
        bytes.push_back(*byte);
    }
    return bytes;
}

std::expected<void, std::string> cli_send_frame(CliSession& session, StoredBusNumber bus, std::string_view id_text,
                                                std::string_view data_text, bool dry_run) {
    const auto id = parse_cli_can_id(id_text);
    if (!id) return std::unexpected(id.error());
    const auto data = parse_cli_data(data_text);
    if (!data) return std::unexpected(data.error());
    // The length is checked ahead of the dry run, so a dry run also refuses a payload that the
    // protocol cannot carry.
    if (auto fits = check_payload_length(data->size(), session.protocol); !fits) return fits;

    CanFrame frame = new_tx_frame(*id, false, *data, bus_from_stored(bus));
    // Time counts from the start of the measurement; a dry run before any start shows 0.
    frame.timestamp_us = session.started_at ? micros_since(*session.started_at) : 0;

    if (dry_run) {
        print_out("Dry run TX {}\n", format_frame_line(frame));
        return {};
    }
    if (!session.running) return std::unexpected("Start measurement before transmitting, or use --dry-run.");
    if (!session.backend) return std::unexpected("No active hardware backend.");
    // The one input sends on its own channel whatever bus the frame names.
    if (const BusNumber open = cli_session_input(session).logical_bus; frame.bus != open) {
        return std::unexpected(fmt::format("Bus {} is not open; the open input is bus {}.", frame.bus, open));
    }
    // The frame is stored only after the back end has accepted it, so a failed send leaves the
    // session's frames as they were. Printing comes before the move because it still reads the
    // frame.
    if (auto sent = session.backend->transmit(frame); !sent) return std::unexpected(sent.error());
    print_out("TX {}\n", format_frame_line(frame));
    session.frames.push_back(std::move(frame));
    return {};
}

}  // namespace narvo
