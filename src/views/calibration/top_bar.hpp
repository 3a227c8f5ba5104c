#pragma once

// The Calibration tab's top bar for the selected session: the connection
// light's colour and action, whether the action is available (and why not),
// the status text, and whether the session may be removed.

#include <cstdint>
#include <optional>
#include <string>

#include "views/calibration/state.hpp"

namespace narvo {

struct CalibrationTopBar {
    bool light_green = false;
    bool disconnect = false;         // the light's action: Disconnect, else Connect
    bool action_available = true;
    std::string light_hover;         // "{Connect|Disconnect} {name}", or the reason it is unavailable
    std::string status;              // "Status: Connected"
    bool removable = false;
    std::string remove_hover;
    std::optional<std::string> problem;
};

CalibrationTopBar calibration_top_bar(const XcpSession& session, const XcpSessionRuntimeView& view, bool definition_busy);

// RGBA of the light: green (40, 190, 90) or red (225, 65, 65); dimmed (× 0.45, alpha 115) while unavailable.
std::uint32_t calibration_light_rgba(const CalibrationTopBar& bar);

}  // namespace narvo
