#pragma once

// What a Log Stream tab shows of its summary under its current filters: how
// many frames of each Source Log the filters let through (from the
// summary's statistics, never from frames), the messages its pickers offer
// and the texts that name buses and filter lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "log_stream/settings.hpp"
#include "log_stream/summary.hpp"

namespace narvo {

struct SourceRowEligibility {
    std::uint64_t eligible_frames = 0;
    std::optional<std::uint64_t> first_time_us;
    std::optional<std::uint64_t> last_time_us;
    std::map<BusNumber, std::uint64_t> eligible_by_bus;

    // Adds another row's result (counts saturate; times widen).
    void merge(const SourceRowEligibility& other);
};

SourceRowEligibility compute_source_row_eligibility(const PlaybackState& settings, const SourceLogSummaryRow& row);

// The eligibility of every Source Log of a summary and their total, kept
// between GUI frames: computed again only when the settings or the summary
// (named by its generation) differ from those of the last computation.
class SummaryEligibility {
public:
    // Brings the results in step; returns whether they were computed again.
    bool update(const PlaybackState& settings, const SourceLogsSummary& summary, std::uint64_t summary_generation);
    // One per Source Log row of the summary, in its order.
    [[nodiscard]] const std::vector<SourceRowEligibility>& rows() const noexcept { return rows_; }
    [[nodiscard]] const SourceRowEligibility& total() const noexcept { return total_; }

private:
    std::optional<std::uint64_t> generation_;
    PlaybackState settings_;
    std::vector<SourceRowEligibility> rows_;
    SourceRowEligibility total_;
};

// One pickable message of a summary.
struct MessageCandidate {
    StoredBusNumber bus = 1;
    std::uint32_t id = 0;
    std::string label;
    std::string search_text;
};

// The bus's alias when it has one that is not blank, else "Bus {}".
std::string bus_display_name(StoredBusNumber bus, const BusAliasMap& aliases);

// One candidate per (bus, identifier), by bus then identifier.
std::vector<MessageCandidate> collect_message_candidates(const std::map<MessageKey, SourceTrafficStats>& message_stats,
                                                         const DbcDatabaseMap& databases, const BusAliasMap& aliases);
// At most 300 candidates whose search text holds the trimmed, lower-cased query.
std::vector<MessageCandidate> filter_message_candidates(const std::vector<MessageCandidate>& candidates,
                                                        std::string_view query);
// The candidates of one bus.
std::vector<MessageCandidate> message_candidates_on_bus(const std::vector<MessageCandidate>& candidates,
                                                        StoredBusNumber bus);

// The enabled entries (of `bus` when given), one line each, or "No filters".
std::string message_filter_hover_text(const std::vector<PlaybackMessageFilterEntry>& entries,
                                      const std::vector<MessageCandidate>& candidates,
                                      std::optional<StoredBusNumber> bus);

// The last component of a path, or the whole path when it has none.
std::string source_log_file_name(const std::string& path);

}  // namespace narvo
