#include "ui/dbc_popup/bus_popup.hpp"

#include <algorithm>

#include "base/text_trim.hpp"

namespace narvo {

std::vector<std::int32_t> dbc_popup_buses(const std::set<std::int32_t>& detected, const std::set<std::int32_t>& added,
                                          const std::vector<std::int32_t>& with_dbc) {
    std::set<std::int32_t> all(detected);
    all.insert(added.begin(), added.end());
    all.insert(with_dbc.begin(), with_dbc.end());
    if (all.empty()) return {1};
    return {all.begin(), all.end()};
}

void set_bus_alias(std::map<std::int32_t, std::string>& aliases, std::vector<HardwareChannelConfig>& inputs, std::int32_t bus,
                   std::string_view typed) {
    const std::string alias(trim_unicode(typed));
    if (alias.empty()) aliases.erase(bus); else aliases[bus] = alias;
    for (auto& input : inputs) {
        if (input.logical_bus == bus) input.name = alias;
    }
}

void forget_bus_unless_used(std::int32_t bus, std::map<std::int32_t, std::string>& aliases, std::set<std::int32_t>& added,
                            const std::vector<HardwareChannelConfig>& inputs) {
    if (std::ranges::any_of(inputs, [&](const HardwareChannelConfig& input) { return input.logical_bus == bus; })) return;
    aliases.erase(bus);
    added.erase(bus);
}

void add_manual_bus(std::set<std::int32_t>& added, std::int32_t& bus_to_add) {
    bus_to_add = std::clamp(bus_to_add, 1, 32);
    added.insert(bus_to_add);
    bus_to_add = std::min(bus_to_add + 1, 32);
}

}  // namespace narvo
