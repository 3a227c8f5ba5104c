/*
 * Decodes one HTML character reference at the start of a text, trying six named ones before the
 * decimal and hexadecimal forms.
 */
#include "ai/character_reference.hpp"

#include "base/ascii_text.hpp"
#include "base/utf8.hpp"
#include "command/number_read.hpp"

namespace narvo {

std::optional<std::pair<std::string, std::size_t>> character_reference(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
    for (const auto& [reference, character] : kNamed) {
        if (equals_lower_ascii(text.substr(0, reference.size()), reference)) {
            return std::pair{std::string(character), reference.size()};
        }
    }
    if (!text.starts_with("&#")) return std::nullopt;
    const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    const std::size_t digits = hex ? 3 : 2;
    const std::size_t end = text.find(';', digits);
    // Requires one to eight digits before the ";". For "&#x2F;" the digits start at 3 and `end` is
    // 5, so "2F" is read as 47, giving "/" and a length of 6.
    if (end == std::string_view::npos || end == digits || end > digits + 8) return std::nullopt;
    const auto value = read_u64_digits(text.substr(digits, end - digits), hex ? 16 : 10);
    // Zero is refused, as are values above 0x10FFFF and the surrogates 0xD800 to 0xDFFF, which are
    // not characters UTF-8 can encode.
    if (!value || *value == 0 || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    std::string character;
    append_utf8(character, static_cast<char32_t>(*value));
    return std::pair{std::move(character), end + 1};
}

}  // namespace narvo
