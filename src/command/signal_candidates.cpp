#include "command/signal_candidates.hpp"

namespace narvo {

void CandidateIndex::add(SignalCandidate candidate) {
    by_message[{candidate.bus, candidate.id}].push_back(candidates.size());
    candidates.push_back(std::move(candidate));
}

const std::vector<std::size_t>* CandidateIndex::find(const CanFrame& frame) const {
    const auto found = by_message.find({frame.bus, frame.id & kFrameIdMask});
    return found == by_message.end() ? nullptr : &found->second;
}

CandidateIndex query_candidates(const CommandContext& context, const cmd::SignalFilter& filter) {
    CandidateIndex index;
    const std::string query = ascii_lower(filter.query.value_or(""));
    for_each_filtered_signal(context, filter, [&](BusNumber bus, const DbcDatabase& database, const Message& message,
                                                  const Signal& signal) {
        if (filter.query && ascii_lower(message.message_name + " " + signal.name).find(query) == std::string::npos) return;
        index.add({&signal, message.message_name, database.value_description_text(message.message_id.value, signal.name),
                   bus, message.message_id.value & kFrameIdMask});
    });
    return index;
}

}  // namespace narvo
