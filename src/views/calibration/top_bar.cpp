/*
 * Derives what the top bar shows from a session, its run-time view and the definition-busy flag,
 * without changing them. calibration_top_bar picks the light's action from the connection state,
 * and connect_refusal is asked only when that action would be Connect. calibration_light_rgba then
 * turns the result into a packed colour.
 */
#include "views/calibration/top_bar.hpp"

#include <cmath>

#include <fmt/format.h>

#include "views/calibration/settings.hpp"

namespace narvo {

namespace {

// ConfiguringDaq counts as live, so the light offers Disconnect during it too.
bool live_state(XcpConnectionState s) {
    return s == XcpConnectionState::Connected || s == XcpConnectionState::ConfiguringDaq ||
           s == XcpConnectionState::DaqReady || s == XcpConnectionState::DaqRunning;
}

std::string_view status_word(XcpConnectionState s) {
    switch (s) {
        case XcpConnectionState::Disconnected: return "Disconnected";
        case XcpConnectionState::Connecting: return "Connecting";
        case XcpConnectionState::Failed: return "Error";
        // The DAQ states are not told apart: ConfiguringDaq, DaqReady and DaqRunning read the same
        // as Connected.
        default: return "Connected";
    }
}

// Why Connect is unavailable, or nothing.
std::optional<std::string_view> connect_refusal(const XcpSession& session, const XcpSessionRuntimeView& view,
                                                bool definition_busy) {
    // The first match wins, so with several reasons at once only the earliest is shown.
    if (definition_busy) return "Wait for definition loading to finish before connecting.";
    if (view.connection == XcpConnectionState::Connecting) return "The connection request is still in progress.";
    if (view.definition.change_confirmed) return "The loaded definition file changed. Reload it before connecting.";
    if (view.definition.connect_blocked) return "The definition file is unavailable or invalid. Restore or load it before connecting.";
    if (!session.variable_configs.empty()) {
        return "Some Managed selections were not found in the current definition. Remove the red unresolved selections "
               "before connecting.";
    }
    return std::nullopt;
}

}  // namespace

CalibrationTopBar calibration_top_bar(const XcpSession& session, const XcpSessionRuntimeView& view, bool definition_busy) {
    CalibrationTopBar bar;
    bar.light_green = live_state(view.connection);
    bar.disconnect = bar.light_green;
    // Disconnect is never refused here, even while a definition is loading. Connecting is not
    // live, so its light is red, dimmed and unavailable.
    if (bar.disconnect) {
        bar.light_hover = fmt::format("{} {}", "Disconnect", session.name);
    } else if (const auto refusal = connect_refusal(session, view, definition_busy)) {
        bar.action_available = false;
        bar.light_hover = std::string(*refusal);
    } else {
        bar.light_hover = fmt::format("{} {}", "Connect", session.name);
    }
    bar.status = fmt::format("Status: {}", status_word(view.connection));
    bar.removable = xcp_session_settings_editable(view.connection);
    bar.remove_hover = bar.removable ? "Remove selected session" : "Disconnect before removing this XCP session.";
    bar.problem = view.problem;
    return bar;
}

std::uint32_t calibration_light_rgba(const CalibrationTopBar& bar) {
    std::uint32_t r = bar.light_green ? 40 : 225;
    std::uint32_t g = bar.light_green ? 190 : 65;
    std::uint32_t b = bar.light_green ? 90 : 65;
    std::uint32_t a = 255;
    if (!bar.action_available) {
        const auto dim = [](std::uint32_t c) { return static_cast<std::uint32_t>(std::lround(c * 0.45)); };
        r = dim(r);
        g = dim(g);
        b = dim(b);
        a = 115;
    }
    // Red sits in the lowest byte, ImGui's default order. The dimmed red light is (101, 29, 29)
    // with alpha 115, packed as 0x731D1D65.
    return r | (g << 8) | (b << 16) | (a << 24);
}

}  // namespace narvo
