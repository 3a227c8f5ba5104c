#pragma once

// What the Log Stream tab shows and how its controls change the tab, without
// drawing: the state word, the rows of the filter tables, the totals, the
// picker and removal popups (each bound to the bus or Source Log it was
// opened for) and the tab's reaction to a filter edit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "can/bus_number.hpp"
#include "log_stream/eligibility.hpp"
#include "log_stream/tab_state.hpp"

namespace narvo {

// "Active", "Armed" or "Idle".
const char* log_stream_state_word(const LogStreamTabState& state);
// The word beside the Source Logs heading for the source state, or empty.
std::string source_state_word(const LogStreamTabState& state);

// Empties the stored settings no control shows; the console line naming the
// tab and the dropped text, when anything was dropped.
std::optional<std::string> clear_obsolete_filters(PlaybackState& settings, std::uint64_t tab);

// A filter was edited: an armed, active or preparing tab returns to Idle and
// its preparation is abandoned; the driver stops a started stream.
void react_to_filter_change(LogStreamTabState& state);

std::string picker_popup_id(const PickerKey& key);

// The entry of that bus and identifier leaves the list when it is there
// (enabled or not), else it is appended enabled.
void toggle_message_entry(std::vector<PlaybackMessageFilterEntry>& entries, StoredBusNumber bus, std::uint32_t id);
// "Clear" in a picker: a bus picker's entries of that bus, a source picker's whole list.
void clear_picker_entries(std::vector<PlaybackMessageFilterEntry>& entries, const PickerKey& key);
// The enabled and disabled entries of a picker's list as stored; empty for a
// Source Log without a filter (drawing creates none).
const std::vector<PlaybackMessageFilterEntry>& stored_picker_entries(const PlaybackState& settings, const PickerKey& key);
// The list a picker edits, creating a Source Log's filter when it has none.
std::vector<PlaybackMessageFilterEntry>& picker_entries(PlaybackState& settings, const PickerKey& key);

struct BusFilterRow {
    StoredBusNumber bus = 1;
    std::string label;
    std::size_t pass_count = 0;  // enabled entries of this bus
    std::size_t stop_count = 0;
    bool blocked = false;
};
// One row per bus with playable frames, and per blocked bus even without any.
std::vector<BusFilterRow> bus_filter_rows(const LogStreamTabState& state, const BusAliasMap& aliases);

// The eligibility of each Source Log of the tab's summary and their sum,
// computed again only after the filters or the summary changed.
const SummaryEligibility& summary_eligibility(LogStreamTabState& state);
// "Range: {:.3}s" of two times, or empty without both.
std::string range_text(const std::optional<std::uint64_t>& first, const std::optional<std::uint64_t>& last);
// The Summary's per-bus item: the alias as stored, else "Bus {}".
std::string eligible_bus_item(BusNumber bus, std::uint64_t count, const BusAliasMap& aliases);

// Popups whose row is gone close: the removal popup of a Source Log no longer
// listed, a picker of a bus or Source Log without a row.
void close_popups_of_gone_rows(LogStreamTabState& state, const std::vector<BusFilterRow>& bus_rows);

}  // namespace narvo
