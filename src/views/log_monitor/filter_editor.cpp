/*
 * Works out the bus side of a filter draft and turns the draft into the applied filter.
 * collect_frame_buses scans a frame list, BusChoices keeps its result until the list changes, and
 * that ascending list is what the selection functions take as the available buses. An empty
 * selection stands for every bus, so each change ends in normalize_selected_channels to keep one
 * stored form per choice.
 */
#include "views/log_monitor/filter_editor.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace narvo {
namespace {

// The binary search needs `available` in ascending order, as collect_frame_buses returns it.
bool available_bus(const std::vector<BusNumber>& available, BusNumber bus) {
    return std::binary_search(available.begin(), available.end(), bus);
}

}  // namespace

std::vector<BusNumber> collect_frame_buses(const LogFrameSource& frames) {
    std::vector<BusNumber> buses;
    BusNumber last = 0;
    bool any = false;
    for (std::size_t i = 0, n = frames.size(); i < n; ++i) {
        const BusNumber bus = frames.at(i).bus;
        // Comparing with the previous frame's bus spares the search below. For buses 1, 1, 2, 1
        // the second frame is skipped here, while the fourth is looked up and found.
        if (any && bus == last) continue;  // runs of one bus are common
        any = true;
        last = bus;
        if (std::find(buses.begin(), buses.end(), bus) == buses.end()) buses.push_back(bus);
    }
    std::sort(buses.begin(), buses.end());
    return buses;
}

const std::vector<BusNumber>& BusChoices::of(const LogFrameSource& frames) {
    // Size alone would miss a list that gained five frames and lost five from the front, so the
    // trimmed count is compared too. The returned reference is to the member, whose contents
    // change when a later call collects again.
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

void normalize_selected_channels(LogFilter& filter, const std::vector<BusNumber>& available) {
    if (available.empty()) {
        filter.selected_channels.clear();
        return;
    }
    std::erase_if(filter.selected_channels, [&](BusNumber bus) { return !available_bus(available, bus); });
    // Comparing sizes is enough because the line above left only available buses. With 1, 2, 3
    // available, a selection of 1, 2, 3, 7 loses 7, has size 3 and becomes empty.
    if (filter.selected_channels.size() == available.size()) filter.selected_channels.clear();
}

bool channel_checked(const LogFilter& filter, BusNumber bus) {
    return filter.selected_channels.empty() || filter.selected_channels.contains(bus);
}

void toggle_channel(LogFilter& filter, const std::vector<BusNumber>& available, BusNumber bus, bool checked) {
    std::set<BusNumber> working;
    for (const BusNumber selected : filter.selected_channels) {
        if (available_bus(available, selected)) working.insert(selected);
    }
    // An empty selection is spelled out before the change. With 1, 2, 3 available, unticking 2
    // gives 1, 3; ticking 2 again gives 1, 2, 3, which is stored as empty.
    if (filter.selected_channels.empty()) working.insert(available.begin(), available.end());
    if (checked) {
        working.insert(bus);
    } else {
        working.erase(bus);
        if (working.empty()) working.insert(bus);  // the last selected bus stays
    }
    filter.selected_channels = std::move(working);
    normalize_selected_channels(filter, available);
}

bool apply_draft_filter(LogFilter& draft, LogFilter& applied, const std::vector<BusNumber>& available) {
    // Normalising comes before the comparison so that ticking every bus one by one does not count
    // as a change from the empty selection. The draft keeps its normalised form even when the
    // result is false.
    normalize_selected_channels(draft, available);
    if (draft.eq(applied)) return false;
    applied = draft;
    return true;
}

std::string filter_bus_label(BusNumber bus, const BusAliasMap& aliases) {
    const auto alias = aliases.find(bus);
    if (alias == aliases.end()) return fmt::format("Bus {}", bus);
    return fmt::format("Bus {} ({})", bus, alias->second);
}

}  // namespace narvo
