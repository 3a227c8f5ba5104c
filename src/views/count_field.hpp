#pragma once

// A whole-number field bound to an unsigned count with a range.

#include <cstdint>

namespace narvo {

struct CountRange {
    std::uint64_t min;
    std::uint64_t max;
};

// Draws a number field. Typed text is taken when the field is left or Enter
// is pressed, so "5" on the way to "500" is never applied; the value always
// stays in the range. With a drag speed (per pixel) the field is also
// dragged, and a drag applies as it goes. Returns true when the value changed.
bool count_field(const char* id, std::uint64_t& value, CountRange range, float drag_speed = 0.0F);

}  // namespace narvo
