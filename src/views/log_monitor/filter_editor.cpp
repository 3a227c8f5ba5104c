#include "views/log_monitor/filter_editor.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace narvo {
namespace {

constexpr auto kMaxStoredBus = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

bool available_bus(const std::vector<std::uint32_t>& available, std::int32_t bus) {
    return bus >= 0 && std::binary_search(available.begin(), available.end(), static_cast<std::uint32_t>(bus));
}

}  // namespace

std::vector<std::uint32_t> collect_frame_buses(const LogFrameSource& frames) {
    std::vector<std::uint32_t> buses;
    std::uint32_t last = 0;
    bool any = false;
    for (std::size_t i = 0, n = frames.size(); i < n; ++i) {
        const std::uint32_t bus = frames.at(i).bus;
        if (any && bus == last) continue;  // runs of one bus are common
        any = true;
        last = bus;
        if (std::find(buses.begin(), buses.end(), bus) == buses.end()) buses.push_back(bus);
    }
    std::sort(buses.begin(), buses.end());
    return buses;
}

const std::vector<std::uint32_t>& BusChoices::of(const LogFrameSource& frames) {
    if (!filled || source != &frames || size != frames.size() || trimmed != frames.trimmed_total ||
        generation != frames.generation) {
        buses = collect_frame_buses(frames);
        source = &frames;
        size = frames.size();
        trimmed = frames.trimmed_total;
        generation = frames.generation;
        filled = true;
    }
    return buses;
}

const LogFrameSource& filter_bus_source(const LogFilter& draft, const LogFrameSource& frames,
                                        const LogFrameSource* error_frames) {
    if (draft.include_error && !draft.include_normal && error_frames) return *error_frames;
    return frames;
}

void normalize_selected_channels(LogFilter& filter, const std::vector<std::uint32_t>& available) {
    if (available.empty()) {
        filter.selected_channels.clear();
        return;
    }
    std::erase_if(filter.selected_channels, [&](std::int32_t bus) { return !available_bus(available, bus); });
    if (filter.selected_channels.size() == available.size()) filter.selected_channels.clear();
}

bool channel_checked(const LogFilter& filter, std::uint32_t bus) {
    return filter.selected_channels.empty() ||
           (bus <= kMaxStoredBus && filter.selected_channels.contains(static_cast<std::int32_t>(bus)));
}

void toggle_channel(LogFilter& filter, const std::vector<std::uint32_t>& available, std::uint32_t bus, bool checked) {
    if (bus > kMaxStoredBus) return;
    std::set<std::int32_t> working;
    for (const std::int32_t selected : filter.selected_channels) {
        if (available_bus(available, selected)) working.insert(selected);
    }
    if (filter.selected_channels.empty()) {
        for (const std::uint32_t each : available) {
            if (each <= kMaxStoredBus) working.insert(static_cast<std::int32_t>(each));
        }
    }
    const auto key = static_cast<std::int32_t>(bus);
    if (checked) {
        working.insert(key);
    } else {
        working.erase(key);
        if (working.empty()) working.insert(key);  // the last selected bus stays
    }
    filter.selected_channels = std::move(working);
    normalize_selected_channels(filter, available);
}

bool apply_draft_filter(LogFilter& draft, LogFilter& applied, const std::vector<std::uint32_t>& available) {
    normalize_selected_channels(draft, available);
    if (draft.eq(applied)) return false;
    applied = draft;
    return true;
}

std::string filter_bus_label(std::uint32_t bus, const std::map<std::uint32_t, std::string>& aliases) {
    const auto alias = aliases.find(bus);
    if (alias == aliases.end()) return fmt::format("Bus {}", bus);
    return fmt::format("Bus {} ({})", bus, alias->second);
}

}  // namespace narvo
