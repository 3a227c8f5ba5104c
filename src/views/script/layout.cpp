/*
 * Turns window and button coordinates into pixel sizes and rectangles, holding no state and
 * drawing nothing. Where the fixed parts of a sum do not fit, a floor wins, so a part may overflow
 * its space but does not turn negative. The upper bound of the left column feeds its clamp; the
 * other functions stand alone.
 */
#include "views/script/layout.hpp"

#include <algorithm>

namespace narvo {

float script_left_width_upper(float usable) {
    // From a usable width of 190 up, the reserve for the right side is 70, so 400 gives 400 - 8 -
    // 70 = 322.
    const float reserve = std::min(std::max(usable - 98.0f, 1.0f), 70.0f);
    return std::max(kScriptMinLeftWidth, usable - kScriptSplitterWidth - reserve);
}

float clamp_script_left_width(float left_width, float usable) {
    if (usable < kScriptNarrowWidth) return usable;
    // A stored NaN is taken as the lower bound.
    if (!(left_width >= kScriptMinLeftWidth)) return kScriptMinLeftWidth;
    return std::min(left_width, script_left_width_upper(usable));
}

ScriptLeftSplit split_script_left_column(float height) {
    const float h = std::max(height, 1.0f);
    if (h <= 170.0f) return {h, std::nullopt};
    // The inner max keeps the upper limit from falling below 120, as std::clamp requires. At 200
    // the 58% share is about 112.5, raised to 120, and the panel gets 74.
    const float list = std::clamp((h - 6.0f) * 0.58f, 120.0f, std::max(h - 90.0f, 120.0f));
    return {list, std::max(h - list - 6.0f, 1.0f)};
}

std::array<float, 5> system_variable_column_widths(float available, float spacing) {
    const float w = std::max(available, 1.0f);
    const float initial = std::min(std::max(0.25f * w, 40.0f), 46.0f);
    // Name takes the remainder: 300 with spacing 8 leaves 300 - (18 + 46 + 38 + 26 + 32) = 140.
    const float name = std::max(w - (18.0f + initial + 38.0f + 26.0f + 4.0f * spacing), 36.0f);
    return {18.0f, name, initial, 38.0f, 26.0f};
}

ScriptRect script_tool_panel_rect(const ScriptRect& button, const ScriptRect& screen, float max_width,
                                  std::optional<float> max_height) {
    const float left_margin = screen.left + 8.0f;
    const float width =
        std::max(std::min(std::clamp(button.right - left_margin, 1.0f, max_width), screen.right - 8.0f - left_margin), 1.0f);
    const float top = std::min(button.bottom + 4.0f, screen.bottom - 8.0f - 24.0f);
    const float left = std::max(left_margin, button.right - width);
    // Without a maximum the height is 0, so just the position and width carry meaning.
    const float height = max_height ? std::clamp(screen.bottom - 8.0f - top, 1.0f, *max_height) : 0.0f;
    return {left, top, left + width, top + height};
}

ScriptRect script_ai_dialog_rect(const ScriptRect& anchor, const ScriptRect& screen) {
    const float width = std::clamp(screen.width() - 16.0f, 1.0f, 520.0f);
    const float height = std::clamp(screen.height() - 16.0f, 1.0f, 390.0f);
    const float left = std::max(std::min(anchor.left, screen.right - 8.0f - width), screen.left + 8.0f);
    float top = anchor.bottom + 4.0f;
    // Flips above the button if the bottom margin would be crossed; when neither side fits, the
    // top margin wins.
    if (top + height > screen.bottom - 8.0f) {
        const float above = anchor.top - 4.0f - height;
        top = above >= screen.top + 8.0f ? above
                                         : std::max(std::min(top, screen.bottom - 8.0f - height), screen.top + 8.0f);
    }
    return {left, top, left + width, top + height};
}

}  // namespace narvo
