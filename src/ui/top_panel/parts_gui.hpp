#pragma once

// The parts of the top panel row, drawn by draw_top_panel (Dear ImGui).

#include <string_view>

#include "ui/top_panel/panel.hpp"

namespace narvo {

// The View buttons with their separators.
void view_menu(const TopPanelInputs& in, TopPanelRequests& out);
// The DBC state, the bus-load button and popup, the bell and the information
// button. The bus-load label is cut to `bus_label_room` points (the whole of
// it in the hover); returns the width the label took.
float status_area(const TopPanelInputs& in, TopPanelRequests& out, float bus_label_room);
// The pulsing dot and its text, in the error colour when the job failed.
void activity_indicator(float seconds, bool highlight, std::string_view text, bool failed);
// The chain-link icon button, 24 x 22; true when clicked.
bool link_icon_button(const char* id);

}  // namespace narvo
