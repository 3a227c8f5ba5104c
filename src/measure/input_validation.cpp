/*
 * Checks a set of hardware inputs for conflicts and ties inputs that remember a device to one that
 * is attached now. validate_hardware_inputs works on the configuration alone and collects a
 * message per problem. resolve_input_devices then asks discovery once per hardware type, groups
 * the inputs by remembered device and binds each group as a whole, either to that device or to a
 * single compatible replacement. Bindings go into a copy of the inputs, and one unresolved group
 * makes the whole call fail, so callers get a full mapping or an error text.
 */
#include "measure/input_validation.hpp"

#include "base/text_trim.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace narvo {

namespace {

std::string validation_label(const HardwareChannelConfig& input) {
    return fmt::format("Bus {} ({})", input.logical_bus, hardware_type_label(input.hardware_type));
}

struct RequestedChannel {
    std::uint32_t number;
    bool fd;
};

// A device_channel of 0 asks for channel 1, so an input saved without a channel choice can still
// be matched.
RequestedChannel requested_channel(const HardwareChannelConfig& input) {
    return {std::max<std::uint32_t>(input.device_channel, 1), input.protocol == CanProtocol::CanFd};
}

// A classic CAN request takes a channel with the right number whether or not it can do FD; an FD
// request for channel 2 passes over a channel 2 that is not fd_capable. The pointer refers into
// the device and lives no longer than its channel list.
const DiscoveredChannel* find_channel(const DiscoveredDevice& device, RequestedChannel wanted) {
    for (const auto& channel : device.channels) {
        if (channel.number == wanted.number && (!wanted.fd || channel.fd_capable)) return &channel;
    }
    return nullptr;
}

// Member indices (into the input list) sharing one remembered device.
struct Group {
    HardwareType type;
    std::string preferred_device_id;
    std::vector<std::size_t> members;
};

bool provides_all(const DiscoveredDevice& device, const std::vector<HardwareChannelConfig>& inputs,
                  const Group& group) {
    return std::all_of(group.members.begin(), group.members.end(),
                       [&](std::size_t i) { return find_channel(device, requested_channel(inputs[i])) != nullptr; });
}

// Call this only after provides_all has accepted the same device and group, because the channel
// found is used without a null test. The binding changes neither device_channel nor protocol, so
// the lookup gives the same result as that check.
void bind_group(const DiscoveredDevice& device, std::vector<HardwareChannelConfig>& inputs, const Group& group) {
    for (std::size_t i : group.members) {
        auto& input = inputs[i];
        const DiscoveredChannel* channel = find_channel(device, requested_channel(input));
        input.physical_channel = channel->physical_channel;
        // A UsbCom input is addressed by its device text, so the name found now replaces the saved
        // one.
        if (input.hardware_type == HardwareType::UsbCom) input.device = channel->name;
    }
}

template <typename T>
std::vector<T> sorted_unique(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

// Two inputs with equal keys claim the same hardware. The remembered id wins over the device text,
// and case is ignored: id "AB12" with device_channel 2 ends in "|ab12|2". With device_channel 0
// the physical channel stands in. SocketCan and UsbCom leave the channel out, so one device can
// serve one input.
std::string physical_input_key(const HardwareChannelConfig& input) {
    std::string_view part = trim_ascii(input.preferred_device_id);
    if (part.empty()) part = trim_ascii(input.device);
    const std::string device_part = ascii_lower(part);
    const auto variant = hardware_type_variant_name(input.hardware_type);
    switch (input.hardware_type) {
        case HardwareType::Simulator: return {};
        case HardwareType::SocketCan:
        case HardwareType::UsbCom: return fmt::format("{}|{}", variant, device_part);
        case HardwareType::Vector:
        case HardwareType::Pcan:
        case HardwareType::Kvaser:
            return fmt::format("{}|{}|{}", variant, device_part,
                               input.device_channel != 0 ? input.device_channel : input.physical_channel);
    }
    return {};
}

std::vector<std::string> validate_hardware_inputs(const std::vector<HardwareChannelConfig>& inputs) {
    std::vector<std::string> messages;
    std::set<BusNumber> buses;
    std::set<std::string> keys;
    bool any_enabled = false;
    for (const auto& input : inputs) {
        if (!input.enabled) continue;
        any_enabled = true;
        // An invalid bus is not entered into the set, so two inputs with the same invalid bus each
        // get the first message and not the second.
        if (!is_project_bus(input.logical_bus)) {
            messages.push_back(fmt::format("{} has an invalid project Bus.", input.name));
        } else if (!buses.insert(input.logical_bus).second) {
            messages.push_back(fmt::format("Bus {} is assigned more than once.", input.logical_bus));
        }
        switch (input.hardware_type) {
            // This continues the loop over the inputs and so skips the key check below: Simulators
            // share an empty key and would otherwise count as duplicates of each other. The breaks
            // of the other types lead to that check.
            case HardwareType::Simulator: continue;
            case HardwareType::Vector:
            case HardwareType::Pcan:
            case HardwareType::Kvaser:
                if (trim_ascii(input.preferred_device_id).empty()) {
                    messages.push_back(fmt::format("{} requires a Device selection.", validation_label(input)));
                } else if (input.device_channel == 0) {
                    messages.push_back(fmt::format("{} requires a valid HW Ch selection.", validation_label(input)));
                }
                break;
            case HardwareType::SocketCan:
            case HardwareType::UsbCom:
                if (trim_ascii(input.device).empty()) {
                    messages.push_back(fmt::format("{} requires a device or interface.", input.name));
                }
                break;
        }
        if (!keys.insert(physical_input_key(input)).second) {
            messages.push_back(fmt::format("{} uses a physical input that is already assigned.", input.name));
        }
    }
    // Also the answer for an empty list, which is how a start without a matching input is refused.
    if (!any_enabled) return {"Enable at least one hardware input."};
    return messages;
}

std::expected<ResolvedInputs, std::string> resolve_input_devices(const std::vector<HardwareChannelConfig>& inputs,
                                                                 const DeviceDiscovery& discover) {
    // Lookups below read the original inputs while bindings are written to this copy, so binding
    // one group cannot alter how a later one is judged.
    ResolvedInputs result{inputs, {}};
    const auto remembers_device = [](const HardwareChannelConfig& input) {
        return input.enabled && !trim_ascii(input.preferred_device_id).empty();
    };
    if (std::none_of(inputs.begin(), inputs.end(), remembers_device)) return result;

    std::map<HardwareType, std::vector<DiscoveredDevice>> discovered;
    for (const auto& input : inputs) {
        // One discovery per type serves all its inputs, and the indices kept in `taken` and
        // `candidates` stay valid because these lists are not changed afterwards. A failed
        // discovery ends the call at once.
        if (!remembers_device(input) || discovered.contains(input.hardware_type)) continue;
        auto devices = discover(input.hardware_type);
        if (!devices) {
            return std::unexpected(fmt::format("{} device discovery failed: {}",
                                               hardware_type_label(input.hardware_type), devices.error()));
        }
        discovered.emplace(input.hardware_type, std::move(*devices));
    }

    // Devices that an input finds under its own remembered identity are never replacements.
    std::set<std::pair<HardwareType, std::size_t>> taken;
    // This pass has to finish before any group is bound. If the first group's device is missing
    // and the second group's is attached, the first would otherwise be free to take the second's
    // device as its replacement.
    for (const auto& input : inputs) {
        if (!remembers_device(input)) continue;
        const auto& devices = discovered[input.hardware_type];
        for (std::size_t d = 0; d < devices.size(); ++d) {
            if (devices[d].identity == input.preferred_device_id &&
                (input.session_device_confirmed || devices[d].identity_reliable)) {
                taken.emplace(input.hardware_type, d);
            }
        }
    }

    // Inputs with the same type and remembered id move together, so two channels of one device
    // cannot end up on two different replacements. A group is created along with its first member,
    // which makes members.front() valid below.
    std::vector<Group> groups;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& input = inputs[i];
        if (!remembers_device(input)) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.type == input.hardware_type && g.preferred_device_id == input.preferred_device_id;
        });
        if (group == groups.end()) {
            groups.push_back(Group{input.hardware_type, input.preferred_device_id, {}});
            group = std::prev(groups.end());
        }
        group->members.push_back(i);
    }

    // Problems are gathered over all groups, so the user sees every device to sort out in one
    // message.
    std::vector<std::string> problems;
    for (const auto& group : groups) {
        const auto& devices = discovered[group.type];
        const auto& first = inputs[group.members.front()];
        const auto label = hardware_type_label(group.type);
        const std::string device_name =
            trim_ascii(first.device_display_name).empty() ? first.preferred_device_id : first.device_display_name;
        // One member not confirmed in this session is enough to require a reliable identity for
        // the whole group.
        const bool all_confirmed = std::all_of(group.members.begin(), group.members.end(),
                                               [&](std::size_t i) { return inputs[i].session_device_confirmed; });

        // An identity match that is neither reliable nor confirmed for all members does not count
        // as found. Such a device can still be chosen below through its compatibility id.
        const auto remembered = std::find_if(devices.begin(), devices.end(), [&](const DiscoveredDevice& d) {
            return d.identity == group.preferred_device_id && (all_confirmed || d.identity_reliable);
        });
        // Once the remembered device is found, no replacement is sought, even if it lacks a
        // channel or FD; that is reported as a problem.
        if (remembered != devices.end()) {
            if (provides_all(*remembered, inputs, group)) {
                bind_group(*remembered, result.inputs, group);
            } else {
                problems.push_back(fmt::format(
                    "{}: preferred device '{}' does not provide every requested local channel and CAN capability.",
                    label, device_name));
            }
            continue;
        }
        // A reliable identity names one particular device, so a different one is not put in its
        // place without the user choosing it.
        if (first.has_reliable_device_identity()) {
            problems.push_back(fmt::format("{}: saved device '{}' is not connected; select a device in Hardware Inputs.",
                                           label, device_name));
            continue;
        }
        // Exactly one candidate is needed. With two matching devices attached and one of them
        // taken by another group, the other is used; with both free, the choice is left to the
        // user.
        std::vector<std::size_t> candidates;
        for (std::size_t d = 0; d < devices.size(); ++d) {
            if (devices[d].compatibility_id == first.device_compatibility_id && provides_all(devices[d], inputs, group) &&
                !taken.contains({group.type, d})) {
                candidates.push_back(d);
            }
        }
        if (candidates.empty()) {
            problems.push_back(fmt::format(
                "{}: preferred device '{}' is missing and no compatible replacement is available.", label, device_name));
            continue;
        }
        if (candidates.size() > 1) {
            problems.push_back(fmt::format("{}: preferred device '{}' is missing and {} compatible replacements are "
                                           "connected; select one in Hardware Inputs.",
                                           label, device_name, candidates.size()));
            continue;
        }
        const auto& replacement = devices[candidates.front()];
        // Marked as taken so that a later group with a missing device cannot be bound to the same
        // replacement; the group that appears first in the input list gets it.
        taken.emplace(group.type, candidates.front());
        bind_group(replacement, result.inputs, group);
        std::vector<BusNumber> buses;
        std::vector<std::uint32_t> channels;
        for (std::size_t i : group.members) {
            buses.push_back(inputs[i].logical_bus);
            channels.push_back(requested_channel(inputs[i]).number);
        }
        // The text is built before `buses` is moved into the notice, and sorted_unique works on
        // copies. Members on buses 3 and 1 read "Buses 1, 3", while the notice keeps them in input
        // order for the bus filter in start_hardware_inputs.
        const std::string text = fmt::format(
            "{} {} automatically mapped to connected {} device '{}' (HW Ch {}).",
            group.members.size() == 1 ? "Bus" : "Buses", fmt::join(sorted_unique(buses), ", "), label,
            replacement.display_name, fmt::join(sorted_unique(channels), ", "));
        result.notices.push_back(DeviceMappingNotice{std::move(buses), text});
    }
    // Bindings and notices already made for other groups are discarded along with the result when
    // any problem remains.
    if (!problems.empty()) return std::unexpected(fmt::format("{}", fmt::join(problems, " ")));
    return result;
}

}  // namespace narvo
