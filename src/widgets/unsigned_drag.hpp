#pragma once

// Drag fields on unsigned whole numbers kept within a range (drawing code).
// Dear ImGui 1.86 cannot drag an unsigned type near zero: a drag below zero
// wraps the value round, and its rounding to the format then overflows a
// signed number while reading the wrapped value back. These fields drag a
// signed 64-bit copy instead, clamped by the drag and again on the way back,
// so their formats take a signed 64-bit number ("%lld", "Bus %lld").

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>

#include <imgui.h>

namespace narvo {

// An unsigned number as the signed 64-bit copy a drag works on; one above the
// largest signed number gives that.
std::int64_t drag_copy(std::uint64_t value);

// A dragged or typed signed number brought into [low, high]: below it
// (negative numbers included) gives low, above it high.
std::uint64_t clamp_dragged(std::int64_t dragged, std::uint64_t low, std::uint64_t high);

// A drag field (ImGui::DragScalar) on `value` within [low, high], low <= high,
// `speed` per point, drawn in `format`; a value outside the range is shown as
// it is until dragged. Returns true when the value changed.
bool drag_unsigned(const char* label, std::uint64_t& value, std::uint64_t low, std::uint64_t high, float speed,
                   const char* format);

// The same on a narrower unsigned type; a `high` above what T holds stops there.
template <std::unsigned_integral T>
bool drag_unsigned(const char* label, T& value, std::uint64_t low, std::uint64_t high, float speed, const char* format) {
    std::uint64_t wide = value;
    if (!drag_unsigned(label, wide, low, std::min<std::uint64_t>(high, std::numeric_limits<T>::max()), speed, format))
        return false;
    value = static_cast<T>(wide);
    return true;
}

// The drag alone (ImGui::DragBehavior) of the item `id`, for a field that
// draws itself, on `value` within [low, high] with `flags` added to the clamp.
// Returns true when the value changed.
bool drag_unsigned_behavior(ImGuiID id, std::uint64_t& value, std::uint64_t low, std::uint64_t high, float speed,
                            ImGuiSliderFlags flags = 0);

}  // namespace narvo
