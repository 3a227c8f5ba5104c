/*
 * Turns a signal filter into an index keyed by message, so a scan makes one hash lookup per frame
 * and decodes just the selected signals. The index holds pointers into the context's DBC
 * databases, so it must not outlive them.
 */
#include "command/signal_candidates.hpp"

#include "series/sampler.hpp"

namespace narvo {

void CandidateIndex::add(SignalCandidate candidate) {
    // The size before the push is the position the candidate is about to take, and its message
    // must be read before the move.
    by_message[bus_frame_key(candidate.bus, *candidate.message)].push_back(candidates.size());
    candidates.push_back(std::move(candidate));
}

const std::vector<std::size_t>* CandidateIndex::find(const CanFrame& frame) const {
    const auto found = by_message.find(bus_frame_key(frame));
    return found == by_message.end() ? nullptr : &found->second;
}

std::optional<double> sample_candidate(const SignalCandidate& candidate, const CanFrame& frame) {
    return sample_signal(*candidate.database, *candidate.message, *candidate.signal, frame);
}

CandidateIndex query_candidates(const CommandContext& context, const cmd::SignalFilter& filter) {
    CandidateIndex index;
    const std::string query = ascii_lower(filter.query.value_or(""));
    for_each_filtered_signal(context, filter, [&](BusNumber bus, const DbcDatabase& database, const Message& message,
                                                  const Signal& signal) {
        // The joining space lets a query such as "engine sp" span both names.
        if (filter.query && ascii_lower(message.message_name + " " + signal.name).find(query) == std::string::npos) return;
        index.add({&database, &message, &signal, message.message_name,
                   database.value_description_text(message.message_id.value, signal.name), bus,
                   message.message_id.value & kFrameIdMask});
    });
    return index;
}

}  // namespace narvo
