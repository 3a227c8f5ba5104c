#pragma once

// The widget appearance editor's rules apart from its drawing: which rows a
// widget kind gets, the labels and notes that differ by kind, when the border
// thickness may be edited and what a colour row's box does.

#include "app_builder/widget.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace narvo {

// The two lines an Input textbox shows in place of every row: it is drawn as
// the native control, and its style is left as it is.
inline constexpr std::array<std::string_view, 2> kGuiInputTextboxNotices = {
    "Input textboxes use the native control appearance.",
    "Custom text and surface styling is not available for this widget yet.",
};
// The line a kind with text but fixed alignment shows in place of the "Alignment" group.
inline constexpr std::string_view kGuiFixedAlignmentNote = "Alignment: centered (fixed for this widget)";
// The colour a colour row takes when its box is ticked, whatever it was before.
inline constexpr GuiColor kGuiNewStyleColour{80, 120, 160, 255};

// The rows the appearance editor offers one widget kind. Every kind but the
// Input textbox has the "Content" group (its colour row, and what its flags
// add) and the "Appearance" group (background and border colours, border
// thickness, and the corner radius when `corner_radius` is set).
struct GuiAppearanceRows {
    bool notices_only = false;         // kGuiInputTextboxNotices and nothing else
    bool font_scale = false;           // "Font scale"
    bool visual_scale = false;         // "Visual scale"
    std::string_view colour_label{};   // the row on text_color: "Text color", or "Stroke color" for a kind without text
    bool active_colour = false;        // "Active color" on accent_color
    bool fixed_alignment_note = false;  // kGuiFixedAlignmentNote at the end of "Content"
    bool alignment = false;            // the "Alignment" group: "Horizontal align" and "Vertical align"
    bool corner_radius = false;        // "Corner radius"

    friend bool operator==(const GuiAppearanceRows&, const GuiAppearanceRows&) = default;
};

GuiAppearanceRows gui_appearance_rows(const GuiWidgetKind& kind);

// "Border thickness" is editable only while the border has a colour: a border
// is switched on by its colour, never by a thickness of 0.
bool gui_border_thickness_editable(const GuiWidgetStyle& style);

// A colour row's box set to `ticked`: a ticked colour starts at
// kGuiNewStyleColour, a cleared one is unset (the renderer's own colour).
void tick_gui_style_colour(std::optional<GuiColor>& colour, bool ticked);

}  // namespace narvo
