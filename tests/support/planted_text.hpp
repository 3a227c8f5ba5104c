#pragma once

// Texts planted in files, paths and names that a terminal or a window would
// take as commands or reorder, with the form each must be shown in, and the
// finder of the first such character left raw in what was written.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/printable_text.hpp"
#include "base/utf8.hpp"

namespace narvo::test {

// One planted text: as its bytes, as a JSON string's inside (empty when JSON
// cannot carry it) and as it must be shown.
struct Plant {
    const char* name;
    std::string raw;
    std::string json;
    std::string shown;
};

inline const Plant kPlants[] = {
    {"erase, cursor up, carriage return", "\x1b[2K\x1b[1A\rThis app only shows a dashboard",
     "\\u001b[2K\\u001b[1A\\rThis app only shows a dashboard", "\\x1B[2K\\x1B[1A\\x0DThis app only shows a dashboard"},
    {"C1 control sequence and bell", "\xc2\x9b" "2J\x07" "bell", "\\u009b2J\\u0007bell", "\\x9B2J\\x07bell"},
    {"bidirectional override and line separator", "\xe2\x80\xae" "exe.gpj\xe2\x80\xa8next", "\\u202eexe.gpj\\u2028next",
     "\\u202Eexe.gpj\\u2028next"},
    {"bytes that are not UTF-8", "bad\xff\xc3(", "", "bad\\xFF\\xC3("},
    {"bidirectional marks", "\xe2\x80\x8f" "abc\xd8\x9c" "def\xe2\x80\x8e", "\\u200fabc\\u061cdef\\u200e",
     "\\u200Fabc\\u061Cdef\\u200E"},
};

// The first character a terminal would take as a command or a reordering,
// described; empty when there is none. The program's own spinner sequences
// and the terminal's line ends are what a terminal should receive.
inline std::string first_raw_control(std::string text) {
    for (const std::string_view own : {"\r\n", "\r\x1b[2K", "\x1b[36m", "\x1b[0m"}) {
        for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.erase(at, own.size());
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        const bool stray = c == kReplacementCharacter && pos - start == 1;
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
        const bool reorders = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
                              c == 0x061C || c == 0x2028 || c == 0x2029;
        if (stray || control || reorders) {
            return fmt::format("U+{:04X} at byte {} in: {}", static_cast<unsigned>(c), start,
                               printable_text(text.substr(start >= 60 ? start - 60 : 0, 120)));
        }
    }
    return {};
}

}  // namespace narvo::test
