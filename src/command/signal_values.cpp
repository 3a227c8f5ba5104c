/*
 * Answers two questions about signal values: which signals varied most, and what each selected
 * signal last read. The first takes ranges already gathered in the context and reads no frames,
 * using the DBCs only to add message names and units. The second walks the frame list backwards
 * and stops once every distinct candidate has a value. Both apply the row limit after sorting.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/commands.hpp"
#include "command/executor.hpp"
#include "command/signal_candidates.hpp"

namespace narvo {
namespace {

// Ignores ASCII case and returns the first hit in file order; the pointer refers into the given
// message.
const Signal* signal_named(const Message& message, std::string_view name) {
    const std::string lowered = ascii_lower(name);
    for (const Signal& signal : message.signals) {
        if (ascii_lower(signal.name) == lowered) return &signal;
    }
    return nullptr;
}

}  // namespace

// A signal that no loaded DBC resolves still gets its row, with an empty message name and unit.
outcome::SignalStats run_signal_stats(const CommandContext& context, const cmd::SignalStats& command) {
    outcome::SignalStats result;
    const std::string query = ascii_lower(command.query.value_or(""));
    for (const auto& [key, range] : context.signal_stats) {
        const std::uint32_t id = key.id & kFrameIdMask;
        // The query is searched in text like "bus 1 0x1a0 enginespeed", so a bus, an identifier or
        // a part of the name all work as a query.
        if (command.query && ascii_lower(fmt::format("Bus {} 0x{:X} {}", key.bus, id, key.signal)).find(query) ==
                                 std::string::npos) {
            continue;
        }
        SignalStatsRow row{{"", key.signal, "", key.bus, id}, range.min, range.max};
        const auto database = context.dbcs.find(key.bus);
        if (database != context.dbcs.end() && database->second) {
            if (const Message* message = database->second->message_by_id(id)) {
                if (const Signal* signal = signal_named(*message, key.signal)) {
                    row.signal.message_name = message->message_name;
                    row.signal.unit = signal->unit;
                }
            }
        }
        result.rows.push_back(std::move(row));
    }
    // The map is ordered by bus, id and name, so a stable sort keeps that order among equal ranges.
    std::stable_sort(result.rows.begin(), result.rows.end(), [](const SignalStatsRow& a, const SignalStatsRow& b) {
        // Widest range first: 0 to 100 comes before 500 to 510, whatever the absolute values.
        return std::fabs(a.max - a.min) > std::fabs(b.max - b.min);
    });
    if (result.rows.size() > command.limit) result.rows.resize(command.limit);
    return result;
}

// The latest value is the one nearest the end of the frame list; timestamps only decide whether a
// frame lies in the window.
outcome::SignalLatest run_signal_latest(const CommandContext& context, const cmd::SignalLatest& command) {
    outcome::SignalLatest result;
    const CandidateIndex index = query_candidates(context, command.filter);
    result.matched_signals = index.candidates.size();
    if (index.candidates.empty()) return result;
    std::vector<bool> sampled(index.candidates.size(), false);
    std::size_t remaining = index.candidates.size();
    // A sample is kept once per (bus, id, signal name): a later duplicate counts as sampled.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::string_view>> distinct;
    for (std::size_t i = 0; i < index.candidates.size(); ++i) {
        const SignalCandidate& candidate = index.candidates[i];
        if (distinct.insert({candidate.bus, candidate.id, candidate.signal->name}).second) continue;
        // Marking the duplicate keeps it from producing a second row, and lowering the count lets
        // the backward scan stop early. Three candidates with one duplicate leave two to find.
        sampled[i] = true;
        --remaining;
    }
    const FrameList& frames = context.frames;
    for (std::size_t step = frames.size(); step > 0 && remaining > 0; --step) {
        const CanFrame& frame = frames[step - 1];
        if (frame.is_error || !in_window(command.filter, frame.timestamp_us)) continue;
        const std::vector<std::size_t>* positions = index.find(frame);
        if (!positions) continue;
        // Frames older than the point where the scan stops are not included in this count.
        ++result.inspected_frames;
        for (std::size_t position : *positions) {
            if (sampled[position]) continue;
            const SignalCandidate& candidate = index.candidates[position];
            const std::optional<double> value = sample_candidate(candidate, frame);
            // The candidate stays open, so an earlier frame can still supply a usable value.
            if (!value || !std::isfinite(*value)) continue;
            sampled[position] = true;
            --remaining;
            result.rows.push_back({{candidate.message_name, candidate.signal->name, candidate.signal->unit, candidate.bus,
                                    candidate.id},
                                   lookup_value_label(*value, candidate.signal->factor, candidate.signal->offset,
                                                      candidate.descriptions),
                                   frame.timestamp_us, *value});
        }
    }
    // Rows were collected in the order the backward scan met them. Sorting first means the limit
    // cuts off the highest buses and identifiers, not the oldest samples.
    std::sort(result.rows.begin(), result.rows.end(), [](const LatestSampleRow& a, const LatestSampleRow& b) {
        return std::tie(a.signal.bus, a.signal.id, a.signal.signal_name) < std::tie(b.signal.bus, b.signal.id, b.signal.signal_name);
    });
    if (result.rows.size() > command.limit) result.rows.resize(command.limit);
    return result;
}

}  // namespace narvo
