/*
 * Turns a name into a short, escaped, single-spaced form, one character at a time, and can put
 * that form in place of the name inside a finished message. Line breaks do not count as blanks
 * here, so they reach printable_text() and show as escapes.
 */
#include "base/quoted_name.hpp"

#include "base/printable_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {

namespace {

// White space that is no line break nor control character.
bool is_blank_character(char32_t c) {
    if (c == '\t') return true;
    if (c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
    return is_unicode_white_space(c);
}

}  // namespace

std::string quoted_name(std::string_view name) {
    std::string out;
    std::size_t shown = 0;
    bool after_blank = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(name, pos);
        const bool blank = is_blank_character(c);
        if (blank && after_blank) continue;
        after_blank = blank;
        // An escape is ASCII: its bytes are its characters.
        const std::string piece = blank ? std::string(" ") : printable_text(name.substr(start, pos - start));
        // A character kept as it is counts as one, however many bytes it has; an escape byte
        // turned into \x1B counts as four.
        const std::size_t characters = piece.size() == pos - start ? 1 : piece.size();
        // Tested before appending, so an escape is not split: at 78 shown, one of four characters
        // ends the name there.
        if (shown + characters > kQuotedNameCharacters) return out + "…";
        out += piece;
        shown += characters;
    }
    return out;
}

std::string with_quoted_name(std::string_view text, std::string_view name) {
    // An empty name would be found at every position without moving on, and the loop below would
    // not end.
    if (name.empty()) return std::string(text);
    const std::string quoted = quoted_name(name);
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = text.find(name, at);
        out.append(text.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        out += quoted;
        at = found + name.size();
    }
}

}  // namespace narvo
