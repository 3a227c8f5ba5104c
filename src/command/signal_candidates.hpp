#pragma once

// The DBC signals that the filters of signal.latest, signal.transitions and
// signal.threshold select, grouped by their message (bus, 29-bit id and
// format) for one lookup per frame. Their values come from the signal sampler.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "command/context.hpp"

namespace narvo {

struct SignalCandidate {
    const DbcDatabase* database = nullptr;  // `message` and `signal` belong to it
    const Message* message = nullptr;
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

// The candidates in visiting order and, per message (`bus_frame_key`), the positions of theirs.
struct CandidateIndex {
    std::vector<SignalCandidate> candidates;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_message;

    void add(SignalCandidate candidate);
    // The candidates of the frame's message: its bus, identifier and format.
    [[nodiscard]] const std::vector<std::size_t>* find(const CanFrame& frame) const;
};

// The value a frame of the candidate's message carries for it, if any.
std::optional<double> sample_candidate(const SignalCandidate& candidate, const CanFrame& frame);

// Signals whose "message signal" key contains the lower-cased query (all when none).
CandidateIndex query_candidates(const CommandContext& context, const cmd::SignalFilter& filter);

// Whether a frame lies in the inclusive window of the filter.
inline bool in_window(const cmd::SignalFilter& filter, std::uint64_t time) {
    return (!filter.start_us || time >= *filter.start_us) && (!filter.end_us || time <= *filter.end_us);
}

}  // namespace narvo

#include "command/signal_candidates_impl.hpp"
