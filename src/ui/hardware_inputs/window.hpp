#pragma once

// The Hardware Inputs window: the table of hardware inputs, edited in place,
// hanging below the top panel's hardware button.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/hardware_inputs/bit_timing_editor.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"

namespace narvo {

struct HardwareWindowFrame {
    HardwareWindowRequests requests;
    std::optional<std::string> open_url;  // a driver download page
};

// The name of the window.
inline constexpr const char* kHardwareInputsWindow = "##hardware_inputs";

// Draws one frame of the window with its top-right corner at (right, top) and,
// when a bit-timing question is pending, the question; a simulator row says
// what it replays of `replay_counts` (the frames on show of each bus). Drawing code.
HardwareWindowFrame show_hardware_inputs_window(float right, float top,
                                                std::vector<HardwareChannelConfig>& rows, const BusAliasMap& aliases,
                                                const DiscoveryView& discovery,
                                                const std::map<BusNumber, std::size_t>& replay_counts,
                                                BitTimingEditorState& bit_timing);

}  // namespace narvo
