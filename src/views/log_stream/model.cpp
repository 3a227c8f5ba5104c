/*
 * Turns a Log Stream tab's settings and summary into words, counts and rows, and applies edits to
 * them. The state belongs to the caller: stored filters live in settings, and the optional summary
 * tells what the Source Logs hold. A picker edit takes its list from picker_entries, changes it
 * with toggle_message_entry or clear_picker_entries, and needs react_to_filter_change as a
 * separate call, because the list functions do not touch the run. Rows from bus_filter_rows also
 * decide in close_popups_of_gone_rows whether a bus picker stays open.
 */
#include "views/log_stream/model.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "log_stream/filters.hpp"

namespace narvo {

namespace {

std::size_t enabled_on_bus(const std::vector<PlaybackMessageFilterEntry>& entries, StoredBusNumber bus) {
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const PlaybackMessageFilterEntry& e) {
        return e.enabled && e.bus == bus;
    }));
}

// Compares exactly, unlike the source filter lookups below, which ignore case.
bool lists_source(const LogStreamTabState& state, const std::string& path) {
    return std::any_of(state.settings.source_paths.begin(), state.settings.source_paths.end(),
                       [&](const std::string& listed) { return listed == path; });
}

}  // namespace

// The active flag is tested first, so it wins when both flags are set.
const char* log_stream_state_word(const LogStreamTabState& state) {
    if (state.active) return "Active";
    if (state.armed) return "Armed";
    return "Idle";
}

std::string source_state_word(const LogStreamTabState& state) {
    switch (state.source_state) {
        case SourceState::None: return state.settings.source_paths.empty() ? "" : "Preparing summary...";
        case SourceState::SummaryLoading: return "Loading summary...";
        case SourceState::Ready: return state.summary ? "Ready" : "";
        case SourceState::PreparingBuffer: return "Preparing buffer...";
        case SourceState::Failed: return "";
    }
    return "";
}

// The texts are collected before the fields are cleared, as they quote the old values. Include IDs
// "1A0" and buses 1 and 2 in tab 3 give: Log Stream (3): dropped the filters no control shows:
// include IDs "1A0"; include buses 1, 2.
std::optional<std::string> clear_obsolete_filters(PlaybackState& settings, std::uint64_t tab) {
    std::vector<std::string> dropped;
    if (!settings.include_ids_text.empty()) dropped.push_back(fmt::format("include IDs \"{}\"", settings.include_ids_text));
    if (!settings.exclude_ids_text.empty()) dropped.push_back(fmt::format("exclude IDs \"{}\"", settings.exclude_ids_text));
    if (!settings.include_buses.empty()) {
        dropped.push_back(fmt::format("include buses {}", fmt::join(settings.include_buses, ", ")));
    }
    if (dropped.empty()) return std::nullopt;
    settings.include_ids_text.clear();
    settings.exclude_ids_text.clear();
    settings.include_buses.clear();
    return fmt::format("Log Stream ({}): dropped the filters no control shows: {}.", tab, fmt::join(dropped, "; "));
}

void react_to_filter_change(LogStreamTabState& state) {
    if (!state.armed && !state.active && !state.buffer_preparing) return;
    state.armed = false;
    state.active = false;
    state.buffer_complete = false;
    state.buffer_preparing = false;
    // Work still tagged with the former number no longer matches the tab; the frames cleared next
    // belong to the old filters.
    ++state.run_id;
    state.pending_frames.clear();
    state.status_text = "Filters changed. Press Arm to prepare Log Stream again.";
    if (state.source_state == SourceState::PreparingBuffer && state.summary) state.source_state = SourceState::Ready;
}

// The kind is part of the id, so a row's pass and stop pickers stay apart: bus 2 with the stop
// list gives playback_picker_bus_2_stop. A bus in the key takes precedence over a source.
std::string picker_popup_id(const PickerKey& key) {
    const char* kind = key.kind == FilterListKind::Pass ? "pass" : "stop";
    if (key.bus) return fmt::format("playback_picker_bus_{}_{}", *key.bus, kind);
    return fmt::format("playback_picker_source_{}_{}", key.source.value_or(""), kind);
}

void toggle_message_entry(std::vector<PlaybackMessageFilterEntry>& entries, StoredBusNumber bus, std::uint32_t id) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const PlaybackMessageFilterEntry& e) { return e.bus == bus && e.id == id; });
    if (found != entries.end()) {
        entries.erase(found);
    } else {
        entries.push_back(PlaybackMessageFilterEntry{bus, id, true});
    }
}

// Without a bus the whole list goes, so entries must be the list picker_entries returns for the
// same key.
void clear_picker_entries(std::vector<PlaybackMessageFilterEntry>& entries, const PickerKey& key) {
    if (key.bus) {
        std::erase_if(entries, [&](const PlaybackMessageFilterEntry& e) { return e.bus == *key.bus; });
    } else {
        entries.clear();
    }
}

const std::vector<PlaybackMessageFilterEntry>& stored_picker_entries(const PlaybackState& settings, const PickerKey& key) {
    // Static, because the function returns a reference that has to outlive the call.
    static const std::vector<PlaybackMessageFilterEntry> none;
    const bool pass = key.kind == FilterListKind::Pass;
    if (!key.source) return pass ? settings.pass_messages : settings.stop_messages;
    const auto found = std::find_if(settings.source_filters.begin(), settings.source_filters.end(),
                                    [&](const PlaybackSourceFilter& f) { return same_path_ignoring_case(f.path, *key.source); });
    if (found == settings.source_filters.end()) return none;
    return pass ? found->pass_messages : found->stop_messages;
}

std::vector<PlaybackMessageFilterEntry>& picker_entries(PlaybackState& settings, const PickerKey& key) {
    const bool pass = key.kind == FilterListKind::Pass;
    if (!key.source) return pass ? settings.pass_messages : settings.stop_messages;
    auto found = std::find_if(settings.source_filters.begin(), settings.source_filters.end(),
                              [&](const PlaybackSourceFilter& f) { return same_path_ignoring_case(f.path, *key.source); });
    if (found == settings.source_filters.end()) {
        settings.source_filters.push_back(PlaybackSourceFilter{*key.source, {}, {}});
        // The push_back may move the vector, so found is taken afresh; references returned earlier
        // for other sources can be invalid from here on.
        found = std::prev(settings.source_filters.end());
    }
    return pass ? found->pass_messages : found->stop_messages;
}

std::vector<BusFilterRow> bus_filter_rows(const LogStreamTabState& state, const BusAliasMap& aliases) {
    // The set merges blocked and summarised buses without duplicates and in order: blocked 4 with
    // 1 and 2 in the summary gives rows 1, 2, 4. Message entries alone give a bus no row.
    std::set<StoredBusNumber> buses(state.settings.blocked_buses.begin(), state.settings.blocked_buses.end());
    if (state.summary) {
        for (const auto& [bus, stats] : state.summary->bus_stats) buses.insert(stored_bus(bus));
    }
    std::vector<BusFilterRow> rows;
    for (const auto bus : buses) {
        rows.push_back(BusFilterRow{bus, bus_display_name(bus, aliases),
                                    enabled_on_bus(state.settings.pass_messages, bus),
                                    enabled_on_bus(state.settings.stop_messages, bus),
                                    state.settings.blocked_buses.contains(bus)});
    }
    return rows;
}

// The result is cached inside the tab, hence the non-const state.
const SummaryEligibility& summary_eligibility(LogStreamTabState& state) {
    static const SourceLogsSummary kNoSummary;
    state.eligibility.update(state.settings, state.summary ? *state.summary : kNoSummary, state.summary_generation);
    return state.eligibility;
}

std::string range_text(const std::optional<std::uint64_t>& first, const std::optional<std::uint64_t>& last) {
    if (!first || !last) return {};
    // Times are in microseconds: 1,500,000 to 4,250,000 gives "Range: 2.750s". A last time not
    // after the first counts as 0, as unsigned subtraction would wrap.
    const std::uint64_t span = *last > *first ? *last - *first : 0;
    return fmt::format("Range: {:.3f}s", static_cast<double>(span) / 1'000'000.0);
}

std::string eligible_bus_item(BusNumber bus, std::uint64_t count, const BusAliasMap& aliases) {
    if (const auto alias = aliases.find(bus); alias != aliases.end()) return fmt::format("{}: {}", alias->second, count);
    return fmt::format("Bus {}: {}", bus, count);
}

void close_popups_of_gone_rows(LogStreamTabState& state, const std::vector<BusFilterRow>& bus_rows) {
    if (state.removal_popup_path && !lists_source(state, *state.removal_popup_path)) state.removal_popup_path.reset();
    if (!state.open_picker) return;
    // This reference points into open_picker, so the reset has to wait until the row search is
    // over.
    const PickerKey& key = *state.open_picker;
    bool present = false;
    // A bus picker is checked against the rows passed in, a source picker against the summary;
    // without a summary the latter closes.
    if (key.bus) {
        present = std::any_of(bus_rows.begin(), bus_rows.end(), [&](const BusFilterRow& row) { return row.bus == *key.bus; });
    } else if (key.source && state.summary) {
        present = std::any_of(state.summary->sources.begin(), state.summary->sources.end(),
                              [&](const SourceLogSummaryRow& row) { return row.path == *key.source; });
    }
    if (!present) state.open_picker.reset();
}

}  // namespace narvo
