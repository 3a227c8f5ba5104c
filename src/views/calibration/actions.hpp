#pragma once

// The Calibration tab's actions applied by the window after the dock area,
// one a frame: sessions added and removed, definitions loaded, reloaded and
// saved as A2L, transport changes, connect and disconnect (with the
// definition watch's refusals), managed variables and element selections,
// unresolved selections removed, and the graphs' XCP sources.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/console_sink.hpp"
#include "measure/hardware_session.hpp"
#include "measure/input_validation.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

struct CalibrationActionContext {
    std::span<const HardwareChannelConfig> inputs;
    HardwareSession& hardware;
    const DeviceDiscovery& discover;
    bool measuring = false;
    ConsoleSink console;
    std::chrono::steady_clock::time_point now;
    // The session's traffic interval in the live log (nothing while no measurement records).
    std::function<void(const std::string& session_id)> open_traffic_interval = [](const std::string&) {};
    std::function<void(const std::string& session_id)> close_traffic_interval = [](const std::string&) {};
    // A worker is about to start on an opened bus: while no measurement runs
    // and no worker runs yet, the Log Monitor lets go of a stretch read from
    // disk, so the XCP frames kept after the session's frames show as they come.
    std::function<void()> drop_disk_window_when_idle = [] {};
};

// The frame's action, after the variable changes it replaced (`replaced_variable_changes`).
void apply_calibration_actions(XcpEngine& xcp, CalibrationState& tab, std::optional<CalibrationAction> action,
                               const CalibrationActionContext& context);

// Whether an unresolved selection stays after removing the element
// selections (or, with neither path nor index, the whole selection) that the
// removal names; matching element selections are taken out of `config`.
bool keeps_unresolved_selection(XcpVariableConfig& config, const std::string& variable_id,
                                const std::optional<std::string>& path, const std::optional<std::uint64_t>& index);

}  // namespace narvo
