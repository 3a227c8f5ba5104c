#pragma once

// The text rules every reader of script source shares: lines, the comment
// rule, brace counting, statement text and argument lists; and numbers as a
// script shows them and as its unsigned 32-bit operands.
//
// Comment rule: "//" outside double-quoted text starts a comment that runs to
// the end of the line; each double quote toggles quoted text, with no escape
// character. Braces inside comments or quoted text never count.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// A number closer than this (2^-52) to a whole number counts as whole; a
// divisor closer than this to zero counts as zero.
inline constexpr double kWholeTolerance = 2.220446049250313e-16;

// An unsigned number in `base` with an optional leading '+', the whole text.
template <typename T>
std::optional<T> read_unsigned(std::string_view text, int base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Finite, within 2^-52 of a whole number in 0..4294967295; else
// "{} expects an unsigned 32-bit integer operand, got {}".
std::expected<std::uint32_t, std::string> script_operand_u32(double value, std::string_view symbol);
// The number text rule.
std::string format_script_number(double value);

// The lines of a source: split at line feeds, a carriage return before a line
// feed removed with it, no empty line after a final line feed.
std::vector<std::string_view> split_script_lines(std::string_view source);

// The line up to its comment (the whole line when it has none).
std::string_view script_code_part(std::string_view line);

// `{` minus `}` in the code part of the line, outside double quotes.
long script_brace_count(std::string_view line);

// The offset in `line` of the brace that takes `depth` below 1 when the line's
// braces are counted in order from `depth`, or npos when the depth stays at 1
// or above; `depth` then holds the depth after the line.
std::size_t find_closing_brace(std::string_view line, long& depth);

// The statement text of a raw line: the code part, trimmed, without its run of
// trailing ';' (a blank between two of them ends the run), trimmed again.
std::string_view normalize_script_line(std::string_view line);

// Unicode white space at both ends removed.
std::string_view trim_script_text(std::string_view text);

// Whether `c` starts white space at `pos` (ASCII or Unicode); `length` gets its byte count.
bool script_space_at(std::string_view text, std::size_t pos, std::size_t& length);
// `pos` moved past any white space.
std::size_t skip_script_space(std::string_view text, std::size_t pos);

// The argument texts of an argument list (the text between a call's
// parentheses), each trimmed. Quotes toggle; outside them `(` and `[` nest and
// `)` and `]` unnest (never below 0); a comma at depth 0 ends a piece, which is
// kept even when empty; the last piece is kept only when not empty.
std::vector<std::string_view> split_script_arguments(std::string_view text);

// The text without every leading and trailing double quote character.
std::string_view strip_script_quotes(std::string_view text);
// Whether the trimmed text is at least two characters long and begins and ends with '"'.
bool is_quoted_script_text(std::string_view text);

// `name(args)` with the first '(' of the text and ')' as its last character:
// true with the name (trimmed) and the argument text.
bool split_script_call(std::string_view text, std::string_view& name, std::string_view& arguments);

// Whether the text is made of '{' and '}' characters (and white space) only.
bool is_brace_only_line(std::string_view text);

// An else line: optional '}', white space, then "else" followed by the end,
// white space or '{'. `rest` gets the trimmed text after "else".
bool is_script_else_line(std::string_view statement, std::string_view* rest = nullptr);

// The text from byte `offset` on; empty when the text is shorter.
inline std::string_view script_text_after(std::string_view text, std::size_t offset) {
    return offset < text.size() ? text.substr(offset) : std::string_view{};
}

// The text with every trailing '{' removed, then trimmed.
std::string_view strip_trailing_braces(std::string_view text);

// Whether the text holds `needle` outside double quotes and parentheses;
// the offset of its first such occurrence, else npos.
std::size_t find_top_level(std::string_view text, std::string_view needle);

}  // namespace narvo
