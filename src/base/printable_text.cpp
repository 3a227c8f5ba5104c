#include "base/printable_text.hpp"

#include "base/utf8.hpp"

namespace narvo {

namespace {

// Appends \xNN for a value below 0x100.
void append_escaped(std::string& out, unsigned value) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

// The characters that reorder the text around them (the bidirectional
// embeddings, overrides and isolates, and the marks: left-to-right,
// right-to-left and Arabic letter) or break a terminal's line (the line and
// paragraph separators). The joiners stay: names in many scripts need them.
bool reorders_or_breaks(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C ||
           c == 0x2028 || c == 0x2029;
}

// Appends \uNNNN for a value below 0x10000.
void append_escaped_character(std::string& out, char32_t c) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(static_cast<unsigned>(c) >> shift) & 0xF];
}

}  // namespace

std::string printable_prefix(std::string_view text, std::size_t longest, std::size_t& read) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size() && out.size() < longest) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        const auto first = static_cast<unsigned char>(text[start]);
        const bool stray_byte = c == kReplacementCharacter && pos - start == 1 && first >= 0x80;
        if (stray_byte) append_escaped(out, first);
        else if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) append_escaped(out, static_cast<unsigned>(c));
        else if (reorders_or_breaks(c)) append_escaped_character(out, c);
        else out.append(text.substr(start, pos - start));
    }
    read = pos;
    return out;
}

std::string printable_text(std::string_view text, std::size_t longest) {
    std::size_t read = 0;
    std::string out = printable_prefix(text, longest, read);
    if (read < text.size()) out += "…";
    return out;
}

std::string printable_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const std::size_t end = text.find('\n');
        out += printable_text(text.substr(0, end));
        if (end == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

}  // namespace narvo
