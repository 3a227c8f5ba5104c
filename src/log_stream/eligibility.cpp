/*
 * Counts from a summary's statistics how many frames pass a tab's filters, and builds the message
 * lists and texts its pickers show. SummaryEligibility::update runs compute_source_row_eligibility
 * on each row and merges the results into a total, keeping both until the settings or the summary
 * change. The row computation compiles the same filter sets that log_stream_frame_passes uses, so
 * a change to the filter rules has to be made in both places. The picker functions form a chain:
 * collected candidates carry a ready label and search text, which the query filter, the per-bus
 * selection and the hover text then use.
 */
#include "log_stream/eligibility.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/text_trim.hpp"
#include "log_stream/filters.hpp"

namespace narvo {

namespace {

constexpr std::size_t kMaxShownCandidates = 300;

// An empty `value` leaves `into` alone, and an empty `into` takes the first value it meets, so a
// missing time never counts as zero.
void widen_min(std::optional<std::uint64_t>& into, const std::optional<std::uint64_t>& value) {
    if (value && (!into || *value < *into)) into = value;
}
void widen_max(std::optional<std::uint64_t>& into, const std::optional<std::uint64_t>& value) {
    if (value && (!into || *value > *into)) into = value;
}

// Adds one statistics entry with its count and times as `only_rx` picks them.
void count_entry(SourceRowEligibility& result, BusNumber bus, const SourceTrafficStats& stats, bool only_rx) {
    // Returning on zero keeps a bus without counted frames out of eligible_by_bus, because the []
    // below would create its entry. With only_rx, an entry of 10 frames of which 4 are received
    // adds 4 and widens the span by the received times alone.
    const std::uint64_t n = only_rx ? stats.rx_count : stats.frame_count;
    if (n == 0) return;
    result.eligible_frames = saturating_add(result.eligible_frames, n);
    auto& per_bus = result.eligible_by_bus[bus];
    per_bus = saturating_add(per_bus, n);
    widen_min(result.first_time_us, only_rx ? stats.first_rx_time_us : stats.first_time_us);
    widen_max(result.last_time_us, only_rx ? stats.last_rx_time_us : stats.last_time_us);
}

}  // namespace

void SourceRowEligibility::merge(const SourceRowEligibility& other) {
    eligible_frames = saturating_add(eligible_frames, other.eligible_frames);
    for (const auto& [bus, n] : other.eligible_by_bus) eligible_by_bus[bus] = saturating_add(eligible_by_bus[bus], n);
    widen_min(first_time_us, other.first_time_us);
    widen_max(last_time_us, other.last_time_us);
}

bool SummaryEligibility::update(const PlaybackState& settings, const SourceLogsSummary& summary,
                                std::uint64_t summary_generation) {
    // generation_ starts empty, so the first call always computes. The settings comparison comes
    // last because it is the costliest and is skipped once a cheaper test has failed.
    if (generation_ == summary_generation && rows_.size() == summary.sources.size() && settings_ == settings) return false;
    generation_ = summary_generation;
    settings_ = settings;
    rows_.clear();
    total_ = {};
    for (const SourceLogSummaryRow& row : summary.sources) {
        rows_.push_back(compute_source_row_eligibility(settings, row));
        // Summing the finished rows keeps the total equal to what the rows show, apart from
        // saturation.
        total_.merge(rows_.back());
    }
    return true;
}

SourceRowEligibility compute_source_row_eligibility(const PlaybackState& settings, const SourceLogSummaryRow& row) {
    const LogStreamFilters filters = compile_log_stream_filters(settings);
    const CompiledSourceFilter* source = find_source_filter(filters, row.path);
    SourceRowEligibility result;
    // With no identifier, message or bus filter, the per-bus statistics are enough and the longer
    // walk over every message is avoided. only_rx is not part of the test because count_entry
    // applies it on both paths.
    const bool unfiltered = filters.include_ids.empty() && filters.exclude_ids.empty() && filters.messages.empty() &&
                            (source == nullptr || source->messages.empty()) && filters.blocked_buses.empty();
    if (unfiltered) {
        for (const auto& [bus, stats] : row.bus_stats) count_entry(result, bus, stats, settings.only_rx);
        return result;
    }
    // What depends on the bus alone is settled once per bus: the statistics are ordered by bus.
    std::optional<BusNumber> current;
    bool skip_bus = false;
    bool global_pass = false;
    bool source_pass = false;
    const bool global_stop = !filters.messages.stop.empty();
    const bool source_stop = source != nullptr && !source->messages.stop.empty();
    for (const auto& [key, stats] : row.message_stats) {
        const auto [bus, id] = key;
        const auto filter_bus = static_cast<FilterBus>(bus);
        // `current` starts empty, so the first entry always settles its bus, even bus 0. The three
        // flags hold only while entries of one bus follow each other.
        if (current != bus) {
            current = bus;
            skip_bus = filters.blocked_buses.contains(filter_bus);
            global_pass = filters.messages.pass_buses.contains(filter_bus);
            source_pass = source != nullptr && source->messages.pass_buses.contains(filter_bus);
        }
        if (skip_bus) continue;
        // An empty include list lets every identifier through; it does not mean that none is
        // wanted.
        if (!filters.include_ids.empty() && !filters.include_ids.contains(id)) continue;
        if (!filters.exclude_ids.empty() && filters.exclude_ids.contains(id)) continue;
        const FilterPair pair{filter_bus, id};
        // A pass list binds only the buses it names: with the single pair (1, 0x100), 0x200 is
        // dropped on bus 1 but goes on to the next tests on bus 2. The source's own lists are
        // applied on top, so a message must satisfy both levels.
        if (global_pass && !filters.messages.pass.contains(pair)) continue;
        if (global_stop && filters.messages.stop.contains(pair)) continue;
        if (source_pass && !source->messages.pass.contains(pair)) continue;
        if (source_stop && source->messages.stop.contains(pair)) continue;
        count_entry(result, bus, stats, settings.only_rx);
    }
    return result;
}

std::string bus_display_name(StoredBusNumber bus, const BusAliasMap& aliases) {
    // Stored buses are signed; a negative one skips the conversion and the alias lookup and is
    // shown by its number, as in "Bus -1".
    if (bus >= 0) {
        if (const auto alias = aliases.find(bus_from_stored(bus)); alias != aliases.end()) {
            if (!is_blank(alias->second)) return alias->second;
        }
    }
    return fmt::format("Bus {}", bus);
}

std::vector<MessageCandidate> collect_message_candidates(const std::map<MessageKey, SourceTrafficStats>& message_stats,
                                                         const DbcDatabaseMap& databases, const BusAliasMap& aliases) {
    std::vector<MessageCandidate> candidates;
    candidates.reserve(message_stats.size());
    for (const auto& [key, stats] : message_stats) {
        const auto [bus, id] = key;
        const StoredBusNumber stored = stored_bus(bus);
        const std::string bus_name = bus_display_name(stored, aliases);
        std::string message_name;
        // A bus may have no database or a null one; the name then stays empty and the label leaves
        // it out.
        if (const auto database = databases.find(bus); database != databases.end() && database->second) {
            for (const auto& message : database->second->dbc.messages) {
                // The database's identifier is masked before comparing, so bits outside
                // kFrameIdMask cannot prevent a match. The first matching message gives the name.
                if ((message.message_id.value & kFrameIdMask) == id) {
                    message_name = message.message_name;
                    break;
                }
            }
        }
        MessageCandidate candidate{stored, id, {}, {}};
        // Bus 1 without an alias, identifier 0x1A0 and 42 frames give "Bus 1 / 0x1A0 (42)"; a
        // known message name goes before the count.
        candidate.label = message_name.empty()
                              ? fmt::format("{} / 0x{:X} ({})", bus_name, id, stats.frame_count)
                              : fmt::format("{} / 0x{:X} {} ({})", bus_name, id, message_name, stats.frame_count);
        // The bus number is added beside the display name, so an aliased bus is still found by its
        // number. Everything is lower-cased to match the query, which is lower-cased too.
        candidate.search_text = ascii_lower(fmt::format("{} {} {:X} 0x{:X}", bus_name, bus, id, id)) +
                                ascii_lower(candidate.label);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<MessageCandidate> filter_message_candidates(const std::vector<MessageCandidate>& candidates,
                                                        std::string_view query) {
    const std::string wanted = ascii_lower(trim_unicode(query));
    std::vector<MessageCandidate> shown;
    for (const auto& candidate : candidates) {
        // The cap counts matches, not candidates looked at, so a narrower query can bring up
        // messages from further down the list.
        if (shown.size() >= kMaxShownCandidates) break;
        if (wanted.empty() || candidate.search_text.find(wanted) != std::string::npos) shown.push_back(candidate);
    }
    return shown;
}

std::vector<MessageCandidate> message_candidates_on_bus(const std::vector<MessageCandidate>& candidates,
                                                        StoredBusNumber bus) {
    std::vector<MessageCandidate> on_bus;
    for (const auto& candidate : candidates) {
        if (candidate.bus == bus) on_bus.push_back(candidate);
    }
    return on_bus;
}

std::string message_filter_hover_text(const std::vector<PlaybackMessageFilterEntry>& entries,
                                      const std::vector<MessageCandidate>& candidates,
                                      std::optional<StoredBusNumber> bus) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        if (!entry.enabled || (bus && entry.bus != *bus)) continue;
        const auto match = std::find_if(candidates.begin(), candidates.end(), [&](const MessageCandidate& c) {
            return c.bus == entry.bus && c.id == entry.id;
        });
        // An entry whose message is not among the candidates still gets a line, built from its
        // stored numbers without alias or message name.
        lines.push_back(match != candidates.end() ? match->label : fmt::format("Bus {} / 0x{:X}", entry.bus, entry.id));
    }
    if (lines.empty()) return "No filters";
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string source_log_file_name(const std::string& path) {
    const std::filesystem::path p(path);
    std::string name = p.filename().string();
    // A path that ends in a separator has an empty file name: "/logs/run/" gives "run" through its
    // parent. A bare root has no name there either, so the whole path is returned.
    if (name.empty()) name = p.parent_path().filename().string();
    if (name.empty() || name == "." || name == "..") return path;
    return name;
}

}  // namespace narvo
