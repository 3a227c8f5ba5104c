/*
 * Turns "@" text into parsed commands and reads typed values out of their arguments. Lines are
 * split, stripped of decoration and cut into a name and key=value pairs; the arguments stay text
 * until a typed reader such as can_id() or time_us() is asked for one. Those readers return
 * nothing both for a missing key and for an unreadable value, so a caller that must tell the two
 * apart also has to look at text(). The two free parsers at the end read a time and data bytes on
 * their own.
 */
#include "command/syntax.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "command/number_read.hpp"

namespace narvo {
namespace {

// Both ends are stripped independently, so a command wrapped in Markdown code marks is still
// recognised, even with a mark on one side only.
std::string_view strip_backticks(std::string_view text) {
    while (text.starts_with('`')) text.remove_prefix(1);
    while (text.ends_with('`')) text.remove_suffix(1);
    return text;
}

std::string_view strip_char(std::string_view text, char quote) {
    while (text.starts_with(quote)) text.remove_prefix(1);
    while (text.ends_with(quote)) text.remove_suffix(1);
    return text;
}

// Empty text is not a number here, which makes the time parser refuse ".5" and "5.".
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line break adds no empty line, and a carriage return is removed only in front of a line
// feed.
std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Double quotes go first, then single ones. Single quotes inside double quotes are therefore
// removed as well, while double quotes inside single quotes stay part of the value.
std::string unquote_value(std::string_view value) {
    return std::string(strip_char(strip_char(trim_unicode(value), '"'), '\''));
}

// Returns nothing only when the line is no command at all. A malformed argument is recorded in the
// errors and parsing goes on, so the caller still gets the name and the other arguments.
std::optional<ParsedCommand> parse_command_line(std::string_view line) {
    const std::string_view trimmed = trim_unicode(strip_backticks(trim_unicode(line)));
    if (!trimmed.starts_with('@')) return std::nullopt;
    const std::string_view body = trim_unicode(trimmed.substr(1));
    if (body.empty()) return std::nullopt;
    const std::vector<std::string_view> tokens = split_unicode_whitespace(body);
    if (tokens.empty()) return std::nullopt;
    ParsedCommand parsed;
    parsed.raw = std::string(trimmed);
    const std::string_view first = tokens.front();
    // The short form "@log.go=12.5s" carries its value in the first token and is stored as if
    // time=12.5s had been given. The size test comes first because it makes reading the seventh
    // character valid.
    if (first.size() >= 7 && first[6] == '=' && ascii_lower(first.substr(0, 6)) == "log.go") {
        parsed.name = "log.go";
        parsed.args["time"] = unquote_value(first.substr(7));
    } else {
        parsed.name = ascii_lower(first);
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        const std::size_t equals = token.find('=');
        if (equals == std::string_view::npos) {
            parsed.errors.push_back(fmt::format("invalid argument, expected key=value: {}", token));
            continue;
        }
        // Cuts at the first equals sign, so the value may contain more of them. A repeated key
        // overwrites the earlier value, which also lets a later time= replace the one from the
        // short form.
        parsed.args[ascii_lower(trim_unicode(token.substr(0, equals)))] = unquote_value(token.substr(equals + 1));
    }
    return parsed;
}

std::vector<ParsedCommand> parse_command_lines(std::string_view text) {
    std::vector<ParsedCommand> commands;
    for (std::string_view line : split_text_lines(text)) {
        if (auto parsed = parse_command_line(line)) commands.push_back(std::move(*parsed));
    }
    return commands;
}

std::vector<std::string> extract_reply_commands(std::string_view text) {
    std::vector<std::string> raws;
    for (ParsedCommand& command : parse_command_lines(text)) raws.push_back(std::move(command.raw));
    return raws;
}

std::optional<std::string> ParsedCommand::text(std::string_view key) const {
    const auto found = args.find(std::string(key));
    if (found == args.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int32_t> ParsedCommand::int_value(std::string_view key) const {
    const auto value = text(key);
    if (!value) return std::nullopt;
    return read_i32(*value);
}

// A prefix or any letter from A to F makes the number hexadecimal; otherwise it is decimal. So
// "100" is 100, "1A0" is 416 and "0x100" is 256.
std::optional<std::uint32_t> ParsedCommand::can_id(std::string_view key) const {
    const auto value = text(key);
    if (!value) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.starts_with("0x") || trimmed.starts_with("0X")) return read_u32_digits(trimmed.substr(2), 16);
    const bool hex = std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return read_u32_digits(trimmed, hex ? 16 : 10);
}

// A number without a unit is in seconds: "2" and "2s" give 2000000, "1500ms" gives 1500000 and
// "250us" gives 250.
std::optional<std::uint64_t> ParsedCommand::time_us(std::string_view key) const {
    const auto value = text(key);
    if (!value) return std::nullopt;
    std::string_view trimmed = trim_unicode(*value);
    double scale = 1'000'000.0;
    // The two longer units must be tested before the plain "s", which they also end with.
    if (trimmed.size() >= 2 && trimmed.ends_with("ms")) {
        trimmed.remove_suffix(2);
        scale = 1'000.0;
    } else if (trimmed.ends_with("us")) {
        trimmed.remove_suffix(2);
        scale = 1.0;
    } else if (trimmed.ends_with('s')) {
        trimmed.remove_suffix(1);
    }
    const std::optional<double> number = read_f64(trim_unicode(trimmed));
    if (!number) return std::nullopt;
    return saturating_u64(*number * scale);
}

// An unreadable limit is treated like a missing one and yields the fallback, not an error.
std::uint64_t ParsedCommand::limit(std::uint64_t fallback) const {
    const auto value = text("limit");
    if (!value) return fallback;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    return read_u64_digits(digits, 10).value_or(fallback);
}

// An unrecognised word gives nothing rather than false, so it is not mistaken for "off".
std::optional<bool> ParsedCommand::flag(std::string_view key) const {
    const auto value = text(key);
    if (!value) return std::nullopt;
    const std::string lowered = ascii_lower(*value);
    if (lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true") return true;
    if (lowered == "0" || lowered == "no" || lowered == "off" || lowered == "false") return false;
    return std::nullopt;
}

std::optional<double> ParsedCommand::value_f64() const {
    const auto value = text("value");
    if (!value) return std::nullopt;
    return read_f64(*value);
}

// Returns the first offending key in the order of the argument map, which need not be the order in
// which they were typed.
std::optional<std::string> ParsedCommand::first_unknown_option(std::span<const std::string_view> allowed) const {
    for (const auto& [key, value] : args) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return key;
    }
    return std::nullopt;
}

// Returns the start of the written time and that start plus one unit of its last digit, in
// microseconds. "12" gives 12000000 and 13000000, "12.5" gives 12500000 and 12600000. Signs,
// exponents and values that would overflow yield nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_time_seconds(std::string_view text) {
    text = trim_unicode(text);
    if (text.ends_with('s')) text.remove_suffix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (!all_digits(whole)) return std::nullopt;
    const auto seconds = read_u64_digits(whole, 10);
    if (!seconds) return std::nullopt;
    std::uint64_t start = 0;
    if (__builtin_mul_overflow(*seconds, std::uint64_t{1'000'000}, &start)) return std::nullopt;
    std::uint64_t step = 1'000'000;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        // Six decimals already reach one microsecond; further digits could not be represented and
        // are refused rather than rounded.
        if (!all_digits(fraction) || fraction.size() > 6) return std::nullopt;
        const auto digits = read_u64_digits(fraction, 10);
        if (!digits) return std::nullopt;
        step = 1;
        // Each missing decimal multiplies the step by ten. For "25" the step is 10000, so the
        // fraction adds 25 * 10000 = 250000 microseconds.
        for (std::size_t i = fraction.size(); i < 6; ++i) step *= 10;
        if (__builtin_add_overflow(start, *digits * step, &start)) return std::nullopt;
    }
    std::uint64_t end = 0;
    if (__builtin_add_overflow(start, step, &end)) return std::nullopt;
    return std::pair{start, end};
}

// A comma anywhere selects the list form, where each piece is one byte of one or two digits, so
// "1,0x2,FF" gives 01 02 FF. Without commas the text is one run of digit pairs. Empty or blank
// text succeeds with no bytes.
std::expected<std::vector<std::uint8_t>, std::string> parse_data_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    if (text.find(',') != std::string_view::npos) {
        while (true) {
            const std::size_t comma = text.find(',');
            const std::string_view piece = trim_unicode(text.substr(0, comma));
            std::string_view digits = piece;
            if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
            const bool byte = !digits.empty() && digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), is_hex_digit);
            // A trailing or doubled comma leaves an empty piece, which fails here.
            if (!byte) return std::unexpected(fmt::format("\"{}\" is not a hexadecimal byte (00 to FF)", piece));
            bytes.push_back(static_cast<std::uint8_t>(*read_u64_digits(digits, 16)));
            if (comma == std::string_view::npos) break;
            text.remove_prefix(comma + 1);
        }
        return bytes;
    }
    std::string digits;
    // White space is dropped before the digits are paired, so its position has no meaning: "1 23
    // 4" reads as 12 34.
    for (char c : text) {
        if (!is_ascii_white_space(c)) digits += c;
    }
    std::string_view rest = digits;
    // Only one prefix at the very front is accepted; in "0x01 0x02" the second "x" fails the digit
    // test.
    if (rest.starts_with("0x") || rest.starts_with("0X")) rest.remove_prefix(2);
    if (rest.size() % 2 != 0 || !std::all_of(rest.begin(), rest.end(), is_hex_digit)) {
        return std::unexpected(fmt::format("\"{}\" is not an even number of hexadecimal digits", trim_unicode(text)));
    }
    for (std::size_t i = 0; i < rest.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(*read_u64_digits(rest.substr(i, 2), 16)));
    }
    return bytes;
}

}  // namespace narvo
