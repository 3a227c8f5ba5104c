/*
 * Carries out what one drawn frame asked for, then brings the shared protocol in line with the
 * list.
 */
#include "ui/hardware_inputs/step.hpp"

#include <algorithm>

#include "ui/hardware_inputs/discovery.hpp"

namespace narvo {

void apply_hardware_window_requests(const HardwareInputsContext& context, const HardwareWindowRequests& requests) {
    if (requests.recheck_devices) spawn_device_discovery(context.top.discovery, context.console);
    apply_row_requests(context.inputs, context.buses, requests, discovery_view(context.top.discovery));
    // Searched after the row requests, which may change the list; with no enabled input the
    // protocol keeps its value.
    const auto first = std::ranges::find_if(context.inputs, [](const HardwareChannelConfig& c) { return c.enabled; });
    if (first != context.inputs.end()) context.protocol = first->protocol;
    if (requests.close) context.top.hardware_window_open = false;
}

}  // namespace narvo
