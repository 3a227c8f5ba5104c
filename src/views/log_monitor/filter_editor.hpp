#pragma once

// The filter editor's rules: which buses can be chosen, how a bus checkbox
// changes the draft's channel selection, Apply and Reset, and the counts of
// the applied result.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "views/log_monitor/filter.hpp"
#include "views/log_monitor/frame_source.hpp"

namespace narvo {

// Distinct buses of the frames, ascending.
std::vector<BusNumber> collect_frame_buses(const LogFrameSource& frames);

// The available buses of a bus source, collected again only when the source
// changed (another list, frames appended, trimmed or replaced).
struct BusChoices {
    const LogFrameSource* source = nullptr;
    std::size_t size = 0;
    std::uint64_t trimmed = 0;
    std::uint64_t generation = 0;
    bool filled = false;
    std::vector<BusNumber> buses;

    const std::vector<BusNumber>& of(const LogFrameSource& frames);
};

// The list the filter editor takes its buses and its total from: the
// error-frame list when the draft admits only error frames and that list is
// present, else the view's frames.
const LogFrameSource& filter_bus_source(const LogFilter& draft, const LogFrameSource& frames,
                                        const LogFrameSource* error_frames);

// Drops buses that are not available; every available bus selected is stored
// as the empty set (all buses); nothing available empties the selection.
void normalize_selected_channels(LogFilter& filter, const std::vector<BusNumber>& available);

// Whether the bus checkbox shows checked (an empty selection means every bus).
bool channel_checked(const LogFilter& filter, BusNumber bus);

// A bus checkbox toggled: checked adds the bus, unchecked removes it unless it
// is the last one selected; the selection is then normalised.
void toggle_channel(LogFilter& filter, const std::vector<BusNumber>& available, BusNumber bus, bool checked);

// Apply: the draft normalised with the available buses becomes the applied
// filter. False (nothing changes) when the draft already equals it.
bool apply_draft_filter(LogFilter& draft, LogFilter& applied, const std::vector<BusNumber>& available);

// "Bus 3" or "Bus 3 (Body)" with the alias shown as it is.
std::string filter_bus_label(BusNumber bus, const BusAliasMap& aliases);

}  // namespace narvo
