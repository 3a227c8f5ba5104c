/*
 * Cuts script source into lines, statements, calls and arguments, and turns numbers into script
 * text or 32-bit operands. The text functions work by scanning characters and hand back views into
 * the caller's buffer, so that buffer must outlive every result. Brace counting and statement
 * cleanup first pass a line through the comment cut, and nearly all trimming rests on one white
 * space test that covers ASCII and Unicode. Nothing is kept between calls: quote state starts
 * closed each time, so a quote left open on one line does not reach the next.
 */
#include "script/text.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {

std::vector<std::string_view> split_script_lines(std::string_view source) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = source.size();
        std::string_view line = source.substr(start, end - start);
        // Only a carriage return followed by a line feed is dropped: "a\r\nb\r" gives "a" and
        // "b\r".
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // On the last line this moves past the end of the source, which ends the loop; a final
        // line feed leaves it exactly at the end, so no empty line is added.
        start = end + 1;
    }
    return lines;
}

std::string_view script_code_part(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

// The result is negative when closers outnumber openers: "} else {" gives 0 and "}}" gives -1.
long script_brace_count(std::string_view line) {
    const std::string_view code = script_code_part(line);
    long count = 0;
    bool quoted = false;
    for (const char c : code) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '{') ++count;
        else if (!quoted && c == '}') --count;
    }
    return count;
}

// Offsets in the code part are also offsets in the line, since the code part is a prefix of it.
// `depth` is both input and output, so a caller can carry it from line to line.
std::size_t find_closing_brace(std::string_view line, long& depth) {
    const std::string_view code = script_code_part(line);
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '{') {
            ++depth;
        } else if (!quoted && c == '}') {
            --depth;
            // With depth 1 and the line "} else {", the first brace takes the depth to 0 and
            // offset 0 is returned, while the rest of the line brings the depth back to 1.
            if (depth < 1) {
                // The rest of the line still counts toward the depth.
                for (std::size_t j = i + 1; j < code.size(); ++j) {
                    if (code[j] == '"') quoted = !quoted;
                    else if (!quoted && code[j] == '{') ++depth;
                    else if (!quoted && code[j] == '}') --depth;
                }
                return i;
            }
        }
    }
    return std::string_view::npos;
}

std::string_view trim_script_text(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    std::size_t length = 0;
    while (start < end && script_space_at(text, start, length)) start += length;
    // White space is found backwards here. An ASCII byte is judged alone; otherwise the scan steps
    // back over continuation bytes, at most four bytes in all, to where the character begins.
    while (end > start) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_white_space(static_cast<char>(last))) break;
            --end;
            continue;
        }
        // The first byte of the sequence that ends here.
        std::size_t first = end - 1;
        while (first > start && end - first < 4 && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) --first;
        // The decoded character must end exactly at `end`; without this test a shorter character
        // followed by stray bytes could take those bytes with it.
        if (!script_space_at(text, first, length) || first + length != end) break;
        end = first;
    }
    return text.substr(start, end - start);
}

// `pos` must be inside the text, as it is read unchecked. `length` is set even when the answer is
// false.
bool script_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        length = 1;
        return is_ascii_white_space(static_cast<char>(byte));
    }
    std::size_t next = pos;
    const char32_t c = utf8_next(text, next);
    length = next - pos;
    return is_unicode_white_space(c);
}

std::size_t skip_script_space(std::string_view text, std::size_t pos) {
    std::size_t length = 0;
    while (pos < text.size() && script_space_at(text, pos, length)) pos += length;
    return pos;
}

// The comment goes first, so a ';' before it is still seen as trailing: "x = 1;; // note" becomes
// "x = 1", while "x; ;" becomes "x;".
std::string_view normalize_script_line(std::string_view line) {
    std::string_view text = trim_script_text(script_code_part(line));
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return trim_script_text(text);
}

// "f(1, 2), [3, 4]" gives two pieces because the inner commas sit at depth 1. "a,,b" gives three
// with an empty middle one, and "a," gives just "a".
std::vector<std::string_view> split_script_arguments(std::string_view text) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    long depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(' || c == '[') {
                ++depth;
            } else if (c == ')' || c == ']') {
                if (depth > 0) --depth;
            } else if (c == ',' && depth == 0) {
                pieces.push_back(trim_script_text(text.substr(start, i - start)));
                start = i + 1;
            }
        }
    }
    const std::string_view last = trim_script_text(text.substr(start));
    if (!last.empty()) pieces.push_back(last);
    return pieces;
}

std::string_view strip_script_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool is_quoted_script_text(std::string_view text) {
    text = trim_script_text(text);
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

// The outputs are written only on success. The first '(' and the final ')' are not checked to be a
// pair, so "a(1) + b(2)" splits into "a" and "1) + b(2". The name may come back empty.
bool split_script_call(std::string_view text, std::string_view& name, std::string_view& arguments) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || text.empty() || text.back() != ')' || text.size() - 1 < open + 1) return false;
    name = trim_script_text(text.substr(0, open));
    arguments = text.substr(open + 1, text.size() - open - 2);
    return true;
}

// Empty text also returns true.
bool is_brace_only_line(std::string_view text) {
    for (const char c : text) {
        if (c != '{' && c != '}' && !is_ascii_white_space(c)) return false;
    }
    return true;
}

bool is_script_else_line(std::string_view statement, std::string_view* rest) {
    std::string_view text = trim_script_text(statement);
    // Just one leading '}' is dropped, so "} else if (x) {" leaves "if (x) {" as the rest.
    if (!text.empty() && text.front() == '}') text = trim_script_text(text.substr(1));
    if (!text.starts_with("else")) return false;
    const std::string_view after = text.substr(4);
    // What follows must end the word, which keeps a name such as "elsewhere" from passing as an
    // else line. The ASCII test comes first, and the fuller test then admits Unicode white space.
    if (!after.empty() && after.front() != '{' && !is_ascii_white_space(after.front())) {
        std::size_t length = 0;
        if (!script_space_at(after, 0, length)) return false;
    }
    if (rest) *rest = trim_script_text(after);
    return true;
}

// The text must end in the brace itself: white space after it stops the removal, so pass trimmed
// text.
std::string_view strip_trailing_braces(std::string_view text) {
    while (!text.empty() && text.back() == '{') text.remove_suffix(1);
    return trim_script_text(text);
}

// Searching "(a==b)==c" for "==" gives 6, as the first match lies at depth 1. Quotes and
// parentheses are consumed before the comparison, so a needle beginning with one is not found.
// Square brackets do not nest here, unlike in argument splitting.
std::size_t find_top_level(std::string_view text, std::string_view needle) {
    bool quoted = false;
    long depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            continue;
        }
        if (depth == 0 && text.compare(i, needle.size(), needle) == 0) return i;
    }
    return std::string_view::npos;
}

std::expected<std::uint32_t, std::string> script_operand_u32(double value, std::string_view symbol) {
    // The range is tested before the cast because converting a double outside the target's range
    // is undefined behavior. 7.0 gives 7, while 2.5, -1 and NaN give the error text.
    if (std::isfinite(value) && std::fabs(value - std::trunc(value)) < kWholeTolerance && value >= 0.0 &&
        value <= 4294967295.0) {
        return static_cast<std::uint32_t>(std::trunc(value));
    }
    return std::unexpected(
        fmt::format("{} expects an unsigned 32-bit integer operand, got {}", symbol, format_script_number(value)));
}

std::string format_script_number(double value) {
    // NaN and infinity are handled first, since infinity minus itself is NaN and would fail the
    // whole-number test below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (std::fabs(value - std::trunc(value)) < kWholeTolerance) {
        // Every digit of a whole number, 309 of them at most; to_chars writes them
        // a hundred times as fast as a printf-style format would for the largest.
        std::array<char, 320> digits{};
        // The buffer holds 309 digits and a sign with room to spare, so the conversion cannot run
        // out of space and its error code is not read. 3.0 is written as "3", with no decimal
        // point.
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), std::round(value),
                                           std::chars_format::fixed, 0);
        return std::string(digits.data(), written.ptr);
    }
    return fmt::format("{}", value);
}

}  // namespace narvo
