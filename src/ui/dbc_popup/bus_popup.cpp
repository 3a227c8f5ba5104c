/*
 * Keeps the rules behind the popup's bus list in plain functions without drawing. A bus is listed
 * while at least one of four sources holds it, so forgetting one here may still leave its row in
 * place.
 */
#include "ui/dbc_popup/bus_popup.hpp"

#include <algorithm>

#include "base/text_trim.hpp"

namespace narvo {

std::vector<BusNumber> dbc_popup_buses(const std::unordered_set<BusNumber>& detected, const std::set<BusNumber>& added,
                                       const DbcDatabaseMap& with_dbc, const std::vector<HardwareChannelConfig>& inputs) {
    std::set<BusNumber> all(detected.begin(), detected.end());
    all.insert(added.begin(), added.end());
    for (const auto& [bus, database] : with_dbc) all.insert(bus);
    for (const HardwareChannelConfig& input : inputs) all.insert(input.logical_bus);
    // The placeholder 1 is returned without being stored in a source.
    if (all.empty()) return {1};
    return {all.begin(), all.end()};
}

void set_bus_alias(BusCatalogue& buses, std::vector<HardwareChannelConfig>& inputs, BusNumber bus, std::string_view typed) {
    const std::string alias(trim_unicode(typed));
    if (alias.empty()) buses.drop_alias(bus); else buses.set_alias(bus, alias);
    for (auto& input : inputs) {
        // An emptied alias blanks the input's name as well.
        if (input.logical_bus == bus) input.name = alias;
    }
}

void forget_bus_unless_used(BusNumber bus, BusCatalogue& buses, std::set<BusNumber>& added,
                            const std::vector<HardwareChannelConfig>& inputs) {
    // An input keeps the bus listed, so its alias stays with it.
    if (std::ranges::any_of(inputs, [&](const HardwareChannelConfig& input) { return input.logical_bus == bus; })) return;
    buses.drop_alias(bus);
    added.erase(bus);
}

BusNumber first_unlisted_bus(const std::vector<DbcPopupRow>& rows, BusNumber bus) {
    const auto listed = [&](BusNumber candidate) {
        return std::ranges::any_of(rows, [&](const DbcPopupRow& row) { return row.bus == candidate; });
    };
    // With buses 1, 2 and 4 listed, a start of 2 gives 3; the search doesn't wrap round to lower
    // numbers.
    for (BusNumber candidate = std::clamp<BusNumber>(bus, 1, 32); candidate <= 32; ++candidate) {
        if (!listed(candidate)) return candidate;
    }
    return bus;
}

void add_manual_bus(std::set<BusNumber>& added, BusNumber& bus_to_add) {
    bus_to_add = std::clamp<BusNumber>(bus_to_add, 1, 32);
    added.insert(bus_to_add);
    // At 32 the field stays put, and adding 32 again changes nothing in the set.
    bus_to_add = std::min<BusNumber>(bus_to_add + 1, 32);
}

}  // namespace narvo
