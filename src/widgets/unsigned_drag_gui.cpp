/*
 * Both fields pass drag_signed_copy a lambda holding just their Dear ImGui call, so the conversion
 * to signed, the clamp and the test for a change are written once. The caller's number is written
 * only when the clamped result differs from it; each false return leaves it untouched.
 */
#include "widgets/unsigned_drag.hpp"

#include <imgui_internal.h>

namespace narvo {

std::int64_t drag_copy(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t clamp_dragged(std::int64_t dragged, std::uint64_t low, std::uint64_t high) {
    // Tested before the cast, which would turn -1 into 2^64 - 1 and so give high instead of low.
    if (dragged < 0) return low;
    return std::clamp(static_cast<std::uint64_t>(dragged), low, high);
}

namespace {

// Runs `drag` on the signed copy of `value` and its range, then writes the
// copy back brought into the range.
template <typename Drag>
bool drag_signed_copy(std::uint64_t& value, std::uint64_t low, std::uint64_t high, Drag drag) {
    const std::int64_t lowest = drag_copy(low);
    const std::int64_t highest = drag_copy(high);
    std::int64_t copy = drag_copy(value);
    // Returning here keeps a value the copy cannot hold: 2^63 + 5 is copied as 2^63 - 1, and
    // writing that back without a drag would change it.
    if (!drag(&copy, &lowest, &highest)) return false;
    const std::uint64_t next = clamp_dragged(copy, low, high);
    if (next == value) return false;
    value = next;
    return true;
}

}  // namespace

bool drag_unsigned(const char* label, std::uint64_t& value, std::uint64_t low, std::uint64_t high, float speed,
                   const char* format) {
    return drag_signed_copy(value, low, high, [&](std::int64_t* copy, const std::int64_t* lowest, const std::int64_t* highest) {
        return ImGui::DragScalar(label, ImGuiDataType_S64, copy, speed, lowest, highest, format, ImGuiSliderFlags_AlwaysClamp);
    });
}

bool drag_unsigned_behavior(ImGuiID id, std::uint64_t& value, std::uint64_t low, std::uint64_t high, float speed,
                            ImGuiSliderFlags flags) {
    return drag_signed_copy(value, low, high, [&](std::int64_t* copy, const std::int64_t* lowest, const std::int64_t* highest) {
        return ImGui::DragBehavior(id, ImGuiDataType_S64, copy, speed, lowest, highest, "%lld",
                                   ImGuiSliderFlags_AlwaysClamp | flags);
    });
}

}  // namespace narvo
