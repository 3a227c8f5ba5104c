#pragma once

// Small drawing pieces shared by the top panel's parts (Dear ImGui).

#include <string>
#include <string_view>

#include <imgui.h>

namespace narvo::top_panel_widgets {

inline const ImVec2 kButtonSize{28.0f, 26.0f};
inline constexpr float kGroupMargin = 6.0f;

// A button at least 28 x 26 in the theme's colours. `pressed_on_click` makes
// it answer the press (popup toggles); `selected` fills it the open blue.
bool panel_button(const char* label, bool enabled, std::string_view hover, bool selected = false, bool pressed_on_click = false,
                  float min_width = kButtonSize.x);
// A vertical separator line with the item spacing on each side.
void vertical_separator(float height);
// The hover text of the last item (also when it is disabled).
void hover_text(std::string_view text);
// Opens the popup below the last item on a press of it, or lets the press close it.
void toggle_popup_below_item(const char* popup_id, bool clicked);
// Begins a popup opened by toggle_popup_below_item, anchored below the item
// rectangle stored for it; Escape closes it.
bool begin_anchored_popup(const char* popup_id, ImVec2 anchor, float min_width);

}  // namespace narvo::top_panel_widgets
