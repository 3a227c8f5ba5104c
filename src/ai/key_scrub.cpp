#include "ai/key_scrub.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that the two hexadecimal digits at `at` spell, or nothing.
std::optional<unsigned char> hex_byte(std::string_view text, std::size_t at) {
    if (at + 2 > text.size()) return std::nullopt;
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

// The 16-bit unit of a JSON "\uXXXX" escape at `at`, or nothing.
std::optional<std::uint32_t> json_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    const auto high = hex_byte(text, at + 2);
    const auto low = hex_byte(text, at + 4);
    if (!high || !low) return std::nullopt;
    return std::uint32_t{*high} << 8 | *low;
}

// The character after a backslash that JSON writes for `byte`, or 0.
char json_escape_letter(unsigned char byte) {
    switch (byte) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\b': return 'b';
        case '\f': return 'f';
        default: return 0;
    }
}

bool same_byte(char text_byte, char key_byte) { return ascii_lower_char(text_byte) == ascii_lower_char(key_byte); }

// A place in the matching: so many bytes of the text read, so many of the key matched.
using Step = std::pair<std::size_t, std::size_t>;

// Where each spelling of the key's unit at `k` that begins at text byte `p` ends.
void next_steps(std::string_view text, std::string_view key, Step at, std::vector<Step>& out) {
    const auto [p, k] = at;
    if (p >= text.size()) return;
    const auto byte = static_cast<unsigned char>(key[k]);
    // One byte as typed (ASCII letters in either case) or percent-encoded.
    if (same_byte(text[p], key[k])) out.emplace_back(p + 1, k + 1);
    if (text[p] == '%' && hex_byte(text, p + 1) == byte) out.emplace_back(p + 3, k + 1);
    if (byte == ' ' && text[p] == '+') out.emplace_back(p + 1, k + 1);
    // A "%XX" of the key, decoded.
    if (byte == '%') {
        if (const auto decoded = hex_byte(key, k + 1); decoded && same_byte(text[p], static_cast<char>(*decoded))) {
            out.emplace_back(p + 1, k + 3);
        }
    }
    // JSON escapes: the short forms, and "\u" of the whole character.
    if (text[p] != '\\' || p + 1 >= text.size()) return;
    if (const char letter = json_escape_letter(byte); letter != 0 && text[p + 1] == letter) out.emplace_back(p + 2, k + 1);
    if ((byte & 0xC0u) == 0x80u) return;  // not the first byte of a character
    std::size_t end = k;
    const char32_t c = utf8_next(key, end);
    const auto unit = json_unit(text, p);
    if (!unit) return;
    if (c < 0x10000) {
        if (*unit == c) out.emplace_back(p + 6, end);
        return;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
    if (*unit == (0xD800 | (v >> 10)) && json_unit(text, p + 6) == (0xDC00 | (v & 0x3FF))) out.emplace_back(p + 12, end);
}

// The end of the longest spelling of the key that begins at `start`, or nothing.
std::optional<std::size_t> key_match_end(std::string_view text, std::string_view key, std::size_t start) {
    std::vector<Step> pending{{start, 0}};
    std::vector<Step> seen;
    std::optional<std::size_t> end;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.second == key.size()) {
            end = std::max(end.value_or(0), step.first);
            continue;
        }
        std::vector<Step> next;
        next_steps(text, key, step, next);
        for (const Step& s : next) {
            if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
            seen.push_back(s);
            pending.push_back(s);
        }
    }
    return end;
}

}  // namespace

std::string scrub_key(std::string_view text, std::string_view key) {
    if (key.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const auto end = key_match_end(text, key, at)) {
            out += "***";
            at = *end;
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace narvo
