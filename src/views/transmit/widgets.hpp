#pragma once

// Drawing helpers shared by the parts of the Transmit tab: cells, framed
// fields and its toolbar's icon buttons. Drawing code only.

#include <string>

#include "widgets/text_field.hpp"

namespace narvo::tx_gui {

// A field in a 1 px grey frame with corner radius 4 (New Message name, signal values).
TextFieldResponse framed_value_edit(const char* id, std::string& text, float width);
// A byte or row field cell: 24 px high, light fill and grey border, outlined while focused.
TextFieldResponse text_cell(const char* id, std::string& text, float width);
// A fixed cell with centred text: white with black text when light, else the faint background.
void header_cell(const std::string& text, float width, float height, bool light);
// A 22 x 22 icon button, filled light blue while `open`, that also answers
// a press made while another popup is open.
bool icon_button(const char* id, const char* icon, const char* hover, bool open, bool enabled = true);
// Text in the theme's strong colour.
void strong_text(const std::string& text);

}  // namespace narvo::tx_gui
