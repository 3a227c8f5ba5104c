#pragma once

// The App Builder inspector's fields (drawing code). Each shows the stored
// value, a value outside its range shown within it, and writes only when the
// user changes it: looking at an item never changes the document. The first
// change of an edit gesture (a field typed in, a drag, a choice made)
// records one undo snapshot; a number that is not finite is refused.

#include "app_builder/document.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace narvo {

class GuiEdits {
public:
    explicit GuiEdits(GuiAppWorkspaceState& state) : state_(state) {}

    // Call after the item that just made a change, before the change is written.
    void record();

    bool number(const char* label, float& value, float speed, float low, float high, const char* format = "%.3f");
    bool number(const char* label, double& value, float speed, double low, double high, const char* format = "%.3f");
    // Whole numbers within [low, high].
    bool integer(const char* label, std::uint64_t& value, float speed, std::uint64_t low, std::uint64_t high,
                 const char* format = "%lld");
    bool integer(const char* label, std::int32_t& value, float speed, std::int32_t low, std::int32_t high,
                 const char* format = "%d");
    // A whole number within [0, high] shown as upper-case hexadecimal with at
    // least `digits` digits and typed as hexadecimal digits.
    bool hex(const char* label, std::uint32_t& value, int digits, std::uint32_t high = 0xFFFF'FFFF);
    bool slider(const char* label, float& value, float low, float high);
    bool text(const char* id, std::string& value, float width, const char* hint = "");
    bool check(const char* label, bool& value);
    // A drop-down over `labels` showing `face`; the index chosen, if any. The
    // entry at `greyed` is shown greyed and cannot be chosen.
    std::optional<std::size_t> choose(const char* id, std::string_view face, std::span<const std::string_view> labels,
                                      std::optional<std::size_t> highlighted, float width = 0.0F,
                                      std::optional<std::size_t> greyed = std::nullopt);
    bool color(const char* id, GuiColor& value);

    GuiAppWorkspaceState& state() { return state_; }

    // The width of a drop-down whose closed face shows the widest of `labels`
    // whole beside its arrow; at least `at_least`.
    static float choice_width(std::span<const std::string_view> labels, float at_least);

private:
    GuiAppWorkspaceState& state_;
};

}  // namespace narvo
