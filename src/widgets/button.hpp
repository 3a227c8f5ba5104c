#pragma once

// The one button of the tabs and the window parts (drawing code).

#include <cstdint>
#include <optional>

namespace narvo {

// The button's colours and corners.
enum class ButtonTone : std::uint8_t {
    Plain,   // light grey with a 1-point grey outline, corner radius 4: the tabs' and their dialogs' buttons
    On,      // Plain filled light blue: on, open, ticked or confirming
    Panel,   // the theme's colours and corners: the top panel and the windows outside the tabs
    Open,    // Panel filled the open blue, also under the pointer: its popup is open
    Accent,  // Panel filled the open blue with a dark blue label: a window's suggested action
    Danger,  // Panel with a red label: removes something
    // A value tile's scope, corner radius 4: not chosen, white with a 1-point
    // grey outline on a light background, near black with a 1-point light grey
    // outline on a dark one; chosen, light blue with a 1.2-point blue outline.
    Scope,
    ScopeDark,
    ScopeOn,
};

// The button's size.
enum class ButtonSize : std::uint8_t {
    Fit,      // the label with the theme's padding, the theme's frame height
    Toolbar,  // 22 high (or `height` when above 0), the label with 5 points on each side, at least 22 wide
    Icon,     // 22 x 22 whatever the label
    Fixed,    // `width` x `height`, the label centred in it (the frame padding kept within the size)
    Small,    // Fit without padding above and below the label, set on the line's text baseline
    Given,    // `width` x `height` with the frame padding kept; 0 takes Fit's side, below 0 the room left less that much
};

struct ButtonOptions {
    ButtonTone tone = ButtonTone::Plain;
    ButtonSize size = ButtonSize::Fit;
    float min_width = 0.0f;  // widens a Fit or Toolbar button to at least this
    float width = 0.0f;      // a Fixed button's width
    float height = 0.0f;     // replaces a Fit or Toolbar button's height when above 0; a Fixed button's height
    std::optional<float> corner_radius = std::nullopt;  // replaces the tone's corner radius
    bool enabled = true;                 // a disabled button is faded and never clicked
    const char* hover = nullptr;         // hover text, shown also while disabled
    bool press_on_click = false;         // answers the press rather than the release (popup toggles)
};

// The toolbar buttons' side.
inline constexpr float kToolbarButtonSize = 22.0f;

// A button in the theme's colours, as ImGui draws one.
inline constexpr ButtonOptions kPanelButton{.tone = ButtonTone::Panel};

// A button in the theme's colours without padding above and below its label.
inline constexpr ButtonOptions kSmallPanelButton{.tone = ButtonTone::Panel, .size = ButtonSize::Small};

// A button of exactly `width` x `height` in the theme's colours.
constexpr ButtonOptions fixed_panel_button(float width, float height) {
    return {.tone = ButtonTone::Panel, .size = ButtonSize::Fixed, .width = width, .height = height};
}

// A button of `width` x `height` as Given, in the theme's colours.
constexpr ButtonOptions given_panel_button(float width, float height) {
    return {.tone = ButtonTone::Panel, .size = ButtonSize::Given, .width = width, .height = height};
}

// Draws the button; true when it was clicked.
bool button(const char* label, const ButtonOptions& options = {});

// When `clicked`, opens the popup `id` below the last item; a popup open
// already was closed by that click landing outside it, and stays closed.
void toggle_popup_below(const char* id, bool clicked);

}  // namespace narvo
