#pragma once

// The texts of the tune editor: the check a row makes before a value may be
// written, and the hexadecimal forms ("1A" while editing, "0x1A" shown).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xcp/data_type.hpp"

namespace narvo {

// Trimmed, one leading "0x"/"0X" dropped, a-z upper-cased.
std::string normalize_hex_digits(std::string_view text);

// U8 ... I64.
bool is_integer_access(XcpDataType type);

struct TuneTarget {
    std::string name;  // the symbol's or element's name
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    bool writable = true;
    bool check_writable = false;  // element rows refuse read-only elements by text
};

struct TuneCheck {
    enum class State : std::uint8_t { Blank, Valid, Invalid };
    State state = State::Blank;
    std::string message;  // why an Invalid text cannot be written

    [[nodiscard]] bool ok() const { return state != State::Invalid; }
};

// Blank, the access larger than the target, beyond 32-bit addresses, a
// read-only element, or the value parser's own text; else Valid.
TuneCheck check_tune_text(std::string_view text, XcpDataType access, const TuneTarget& target, bool hex);

// With hex on and an integer access type, a text that parses becomes "0x" and
// its digits; any other text stays. True when the text changed.
bool canonicalize_tune_text(std::string& text, XcpDataType access, bool hex);

}  // namespace narvo
