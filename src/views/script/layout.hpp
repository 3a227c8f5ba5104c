#pragma once

// The Script tab's geometry: the left column and its splitter, the split of
// the left column between the script list and the System Variables panel, the
// variable table's columns, the tool panels below their buttons and the
// external-AI dialog beside its button.

#include <array>
#include <optional>

namespace narvo {

struct ScriptRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    [[nodiscard]] float width() const { return right - left; }
    [[nodiscard]] float height() const { return bottom - top; }
    [[nodiscard]] bool contains(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
    friend bool operator==(const ScriptRect&, const ScriptRect&) = default;
};

// The small text: the match counter, the text buttons and the System
// Variables table's headings.
inline constexpr float kScriptSmallTextSize = 10.0f;

// Below this usable width the tab shows only the left column.
inline constexpr float kScriptNarrowWidth = 190.0f;
inline constexpr float kScriptSplitterWidth = 8.0f;
inline constexpr float kScriptMinLeftWidth = 90.0f;

// The largest left column width for a usable width `usable` of at least 190.
float script_left_width_upper(float usable);
// The left column width kept for a usable width: `usable` itself when
// narrower than 190, else `left_width` clamped to [90, upper].
float clamp_script_left_width(float left_width, float usable);

// The left column of height `height`: the script list's height, and the
// System Variables panel's height (none when the column is 170 px or lower).
struct ScriptLeftSplit {
    float list_height = 0;
    std::optional<float> variables_height;
    friend bool operator==(const ScriptLeftSplit&, const ScriptLeftSplit&) = default;
};
ScriptLeftSplit split_script_left_column(float height);

// The five System Variables columns for an available width and the style's
// horizontal item spacing: No., Name, Initial, Graph, delete.
std::array<float, 5> system_variable_column_widths(float available, float spacing);

// A tool panel below its toolbar button `button` in the window `screen`:
// at most `max_width` wide, and (when given) at most `max_height` high.
ScriptRect script_tool_panel_rect(const ScriptRect& button, const ScriptRect& screen, float max_width,
                                  std::optional<float> max_height);

// The external-AI dialog beside its anchor button: the content position and
// width, and the height limit.
ScriptRect script_ai_dialog_rect(const ScriptRect& anchor, const ScriptRect& screen);

}  // namespace narvo
