/*
 * Reads words and numbers out of a request at byte level: it splits the text into words, finds the
 * two ends of a time window and picks the first number that has no other role. Searches run on a
 * lowered copy while the results are cut from the original text at the same offsets, so lowering
 * must not change the length. The number search asks the window search first, to leave out the
 * window's ends.
 */
#include "ai/tool_loop/request_words.hpp"

#include <cctype>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Returns `at` itself when no digit or dot stands there. Several dots stay in one run, so the
// caller has to check that it reads as a number.
std::size_t digit_or_dot_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && (is_ascii_digit(text[end]) || text[end] == '.')) ++end;
    return end;
}

// Whether the code point at `pos` starts a number run; advances past it when it does.
bool numeral_at(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return false;
    if (is_ascii_digit(text[pos]) || text[pos] == '.') {
        ++pos;
        return true;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) return false;
    std::size_t next = pos;
    if (!is_unicode_numeric(utf8_next(text, next))) return false;
    pos = next;
    return true;
}

// Looks back over blanks and the signs "#", ":" and "=", so the number in "bus 3", "bus #3" and
// "bus=3" is recognised as a bus number.
bool follows_bus(std::string_view lowered, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && std::string_view(" \t\r\n\f#:=").find(lowered[end - 1]) != std::string_view::npos) --end;
    return end >= 3 && lowered.substr(end - 3, 3) == "bus";
}

}  // namespace

// Bytes outside ASCII separate words, so a Korean particle attached to a name is cut off:
// "EngineSpeed는" gives "EngineSpeed".
std::vector<std::string> ascii_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_word_byte(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && is_word_byte(text[end])) ++end;
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

char32_t char_before(std::string_view text, std::size_t at) {
    std::size_t start = at;
    // A UTF-8 character has at most four bytes, so four steps back are enough to reach its first
    // byte.
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    std::size_t pos = start;
    const char32_t c = utf8_next(text, pos);
    // The decoded character must end exactly at `at`; otherwise the bytes before it are not one
    // whole character.
    return pos == at ? c : kReplacementCharacter;
}

std::optional<TimeWindowRuns> time_window_runs(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    const std::size_t between = lowered.find("between ");
    if (between != std::string::npos) {
        const std::size_t start_at = between + 8;
        const std::size_t start_end = digit_or_dot_run(text, start_at);
        // Searched from the end of the first number, so a unit may stand between, as in "between 2
        // s and 5 s".
        const std::size_t and_at = lowered.find(" and ", start_end);
        if (and_at == std::string::npos) return std::nullopt;
        const std::size_t end_at = and_at + 5;
        return TimeWindowRuns{text.substr(start_at, start_end - start_at),
                              text.substr(end_at, digit_or_dot_run(text, end_at) - end_at), start_at, end_at};
    }
    const std::size_t from = text.find("초부터");
    if (from == std::string_view::npos) return std::nullopt;
    std::size_t start_at = from;
    while (start_at > 0 && (is_ascii_digit(text[start_at - 1]) || text[start_at - 1] == '.')) --start_at;
    const std::string_view after = trim_unicode_start(text.substr(from + std::string_view("초부터").size()));
    // What remains after trimming is the tail of the text, so the difference in size is its
    // offset. "3초부터 7초" gives the runs "3" and "7".
    const std::size_t end_at = text.size() - after.size();
    return TimeWindowRuns{text.substr(start_at, from - start_at),
                          text.substr(end_at, digit_or_dot_run(text, end_at) - end_at), start_at, end_at};
}

// Skips bus numbers, hexadecimal numbers and the ends of a time window. In "bus 2 between 1 and 5
// show 20" the result is "20".
std::optional<std::string> first_free_number(std::string_view request) {
    const std::string lowered = ascii_lower(request);
    const std::optional<TimeWindowRuns> window = time_window_runs(request);
    std::size_t at = 0;
    while (at < request.size()) {
        std::size_t end = at;
        // A dot may continue a number but not start one, so ".5" yields "5".
        if (!numeral_at(request, end) || request[at] == '.') {
            const unsigned char byte = static_cast<unsigned char>(request[at]);
            at += byte < 0x80 ? 1 : 0;
            // Moves over the whole character, so that the next round does not start inside it.
            if (byte >= 0x80) utf8_next(request, at);
            continue;
        }
        while (numeral_at(request, end)) {
        }
        // The run stops at the "x", so "0x1F" is first seen as "0". Its hexadecimal digits are
        // skipped as well, or the "1" would be taken for a free number.
        const bool hex_prefix = request.substr(at, end - at) == "0" && end < request.size() && lowered[end] == 'x';
        if (hex_prefix) {
            end += 1;
            while (end < request.size() && std::isxdigit(static_cast<unsigned char>(request[end]))) ++end;
        } else if (!follows_bus(lowered, at) && !(window && (at == window->start_at || at == window->end_at))) {
            return std::string(request.substr(at, end - at));
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace narvo
