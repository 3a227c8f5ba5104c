#pragma once

// The Hardware Inputs window: the table of hardware inputs, edited in place,
// hanging below the top panel's hardware button.

#include <optional>
#include <string>
#include <vector>

#include "ui/hardware_inputs/bit_timing_editor.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"

namespace narvo {

struct HardwareWindowFrame {
    HardwareWindowRequests requests;
    std::optional<std::string> open_url;  // a driver download page
    bool pressed_outside = false;         // a press outside the window and the button, no pop-up showing
};

// Draws one frame of the window with its top-right corner at (right, top) and,
// when a bit-timing question is pending, the question. Drawing code.
HardwareWindowFrame show_hardware_inputs_window(float right, float top, float button_x0, float button_y0,
                                                std::vector<HardwareChannelConfig>& rows, const BusAliasMap& aliases,
                                                const DiscoveryView& discovery, BitTimingEditorState& bit_timing);

}  // namespace narvo
