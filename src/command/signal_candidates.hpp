#pragma once

// The DBC signals that the filters of signal.latest, signal.transitions and
// signal.threshold select, grouped by (bus, 29-bit id) for one lookup per frame.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "command/context.hpp"

namespace narvo {

struct SignalCandidate {
    const Signal* signal = nullptr;
    std::string message_name;
    std::string descriptions;  // value-description text
    std::uint32_t bus = 0;
    std::uint32_t id = 0;       // 29 bits
};

// Walks the DBCs in bus order (only `filter.bus` when given), the messages in
// file order (only `filter.id`, and `filter.message` against "0x{ID} {name}").
// `select` decides per signal.
template <typename Select>
void for_each_filtered_signal(const CommandContext& context, const cmd::SignalFilter& filter, Select&& select);

// The candidates in visiting order and, per (bus, id), the positions of theirs.
struct CandidateIndex {
    std::vector<SignalCandidate> candidates;
    std::unordered_map<BusMessage, std::vector<std::size_t>, BusMessageHasher> by_message;

    void add(SignalCandidate candidate);
    [[nodiscard]] const std::vector<std::size_t>* find(const CanFrame& frame) const;
};

// Signals whose "message signal" key contains the lower-cased query (all when none).
CandidateIndex query_candidates(const CommandContext& context, const cmd::SignalFilter& filter);

// Whether a frame lies in the inclusive window of the filter.
inline bool in_window(const cmd::SignalFilter& filter, std::uint64_t time) {
    return (!filter.start_us || time >= *filter.start_us) && (!filter.end_us || time <= *filter.end_us);
}

}  // namespace narvo

#include "command/signal_candidates_impl.hpp"
