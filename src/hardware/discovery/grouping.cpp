#include <algorithm>
#include <utility>

#include "hardware/discovery/vendor.hpp"

namespace narvo {

void sort_device_channels(std::vector<DiscoveredDevice>& devices) {
    for (DiscoveredDevice& device : devices) {
        std::ranges::stable_sort(device.channels, {}, &DiscoveredChannel::number);
    }
}

std::vector<DiscoveredDevice> devices_in_identity_order(std::map<std::string, DiscoveredDevice> by_identity) {
    std::vector<DiscoveredDevice> devices;
    devices.reserve(by_identity.size());
    for (auto& entry : by_identity) devices.push_back(std::move(entry.second));
    sort_device_channels(devices);
    return devices;
}

}  // namespace narvo
