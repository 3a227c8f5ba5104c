#pragma once

// The Hardware Inputs window in the window's frame: discovery polled, the
// window drawn below the top panel's hardware button, its requests carried out.

#include <vector>

#include "dbc/bus_catalogue.hpp"
#include "hardware/config.hpp"
#include "measure/engine.hpp"
#include "ui/top_panel/state.hpp"
#include "base/console_sink.hpp"

namespace narvo {

struct HardwareInputsContext {
    TopPanelState& top;  // whether the window is shown, its button, discovery and bit-timing question
    std::vector<HardwareChannelConfig>& inputs;
    CanProtocol& protocol;  // kept in step with the first enabled input
    BusCatalogue& buses;
    ConsoleSink console;
    const MeasurementEngine& measurement;  // its log on show is what a simulator input replays
};

// After the window is drawn: refresh, duplicate, remove, aliases, single-hardware fields, closing.
void apply_hardware_window_requests(const HardwareInputsContext& context, const HardwareWindowRequests& requests);

// Drawing code: shows the window while it is open. True while discovery runs,
// so that the window keeps drawing frames.
bool hardware_inputs_step(const HardwareInputsContext& context);

}  // namespace narvo
