#pragma once

// One "@" line cut into its command word and key=value arguments, and the
// readers that turn argument values into numbers, identifiers, times, flags and
// payload bytes. Pure text work: nothing here knows the window.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace narvo {

struct ParsedCommand {
    std::string raw;                            // the trimmed line, beginning with "@"
    std::string name;                           // the command word, ASCII-lower-cased
    std::vector<std::string> errors;            // malformed tokens, in line order
    std::map<std::string, std::string> args;    // key (ASCII-lower-cased) -> unquoted value; a later key wins

    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
    // Decimal with an optional sign, in the signed 32-bit range.
    [[nodiscard]] std::optional<std::int32_t> int_value(std::string_view key) const;
    // "0x" hexadecimal; else hexadecimal when any a-f letter occurs; else decimal.
    [[nodiscard]] std::optional<std::uint32_t> can_id(std::string_view key) const;
    // Seconds by default, "ms" or "us" suffixes; saturated to the u64 range.
    [[nodiscard]] std::optional<std::uint64_t> time_us(std::string_view key) const;
    // The unsigned decimal value of "limit", else `fallback`.
    [[nodiscard]] std::uint64_t limit(std::uint64_t fallback) const;
    // 1/on/yes/true and 0/no/off/false in any ASCII case.
    [[nodiscard]] std::optional<bool> flag(std::string_view key) const;
    // The value of "value" as a 64-bit float.
    [[nodiscard]] std::optional<double> value_f64() const;
    // The byte-order first key of `args` that `allowed` does not hold.
    [[nodiscard]] std::optional<std::string> first_unknown_option(std::span<const std::string_view> allowed) const;
};

// The command of one line, or nothing when the line is not a command line.
std::optional<ParsedCommand> parse_command_line(std::string_view line);

// The command lines of a text (LF or CRLF), in order.
std::vector<ParsedCommand> parse_command_lines(std::string_view text);

// The raw text of every command line of a text, in order.
std::vector<std::string> extract_reply_commands(std::string_view text);

// Trims white space, then double quotes and then single quotes at both ends.
std::string unquote_value(std::string_view value);

// The half-open window [start, end) in microseconds that a seconds prefix
// such as "10.1" names (0 to 6 decimals), or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_time_seconds(std::string_view text);

// The payload of a "data" value: comma-separated hexadecimal bytes (optional
// 0x each), or, without commas, hexadecimal digit pairs with blanks ignored.
// The error names the piece that is not a byte.
std::expected<std::vector<std::uint8_t>, std::string> parse_data_bytes(std::string_view text);

// Lines of a text split at LF with one CR before it dropped; no empty last line.
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace narvo
