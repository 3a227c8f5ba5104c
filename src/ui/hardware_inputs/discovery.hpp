#pragma once

// Device discovery for the Hardware Inputs window: one pass at a time on its
// own thread, polled by the window before the window is drawn.

#include <optional>

#include "base/channel.hpp"
#include "hardware/discovery/devices.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"
#include "base/console_sink.hpp"

namespace narvo {

struct HardwareDiscoveryState {
    std::optional<Receiver<DeviceDiscoveryReport>> receiver;
    bool in_progress = false;
    bool done = false;
    std::optional<DeviceDiscoveryReport> last;
};

// Starts a pass unless one runs; a thread that cannot start is a console warning.
void spawn_device_discovery(HardwareDiscoveryState& discovery, const ConsoleSink& console);
// Takes a finished pass and starts the first one. True while a pass runs, so
// that the window keeps drawing frames.
bool poll_device_discovery(HardwareDiscoveryState& discovery, const ConsoleSink& console);
DiscoveryView discovery_view(const HardwareDiscoveryState& discovery);

}  // namespace narvo
