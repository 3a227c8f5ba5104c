/*
 * Scans the frame list for signal behaviour over time: the moments at which decoded values change,
 * and the periods during which one signal satisfies a comparison. The transition scan follows
 * every candidate of its query at once, while the threshold scan narrows the query to its
 * best-ranked matches and evaluates frames only if exactly one remains. Both skip error frames and
 * non-finite values. Transitions are taken in list order; threshold samples are brought into time
 * order first, because their intervals are measured between neighbouring samples.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "base/text_trim.hpp"
#include "command/commands.hpp"
#include "command/executor.hpp"
#include "command/signal_candidates.hpp"
#include "series/sampler.hpp"

namespace narvo {
namespace {

// The tolerance is eight machine epsilons, scaled by the larger magnitude but by no less than 1.
// Rounding noise such as 0.1 + 0.2 against 0.3, about 6e-17 apart, stays below the roughly 1.8e-15
// allowed there, and near 1000 the allowance grows to about 1.8e-12.
bool changed(double from, double to) {
    const double tolerance = std::max({std::fabs(from), std::fabs(to), 1.0}) * std::numeric_limits<double>::epsilon() * 8.0;
    return std::fabs(from - to) > tolerance;
}

// Eq and Ne compare exactly, without the tolerance that changed() applies.
bool holds(double value, ThresholdOp op, double threshold) {
    switch (op) {
        case ThresholdOp::Ge: return value >= threshold;
        case ThresholdOp::Gt: return value > threshold;
        case ThresholdOp::Le: return value <= threshold;
        case ThresholdOp::Lt: return value < threshold;
        case ThresholdOp::Eq: return value == threshold;
        case ThresholdOp::Ne: return value != threshold;
    }
    return false;
}

// The match is the part that gets reported; the pointers are kept beside it so that a single
// remaining signal can be decoded without another search.
struct RankedSignal {
    ThresholdMatch match;
    const DbcDatabase* database = nullptr;  // `message` and `signal` belong to it
    const Message* message = nullptr;
    const Signal* signal = nullptr;
};

// The signals of the best rank: 0 the query names the signal (or message.signal)
// exactly, 1 the signal name contains it, 2 the message or dotted name does; no
// query ranks every signal 3.
std::vector<RankedSignal> ranked_matches(const CommandContext& context, const cmd::SignalFilter& filter) {
    const std::string query = ascii_lower(filter.query.value_or(""));
    // Worse than any real rank, so the first signal that passes always sets the best rank.
    int best = 4;
    std::vector<RankedSignal> kept;
    for_each_filtered_signal(context, filter, [&](BusNumber bus, const DbcDatabase& database, const Message& message,
                                                  const Signal& signal) {
        int rank = 3;
        if (filter.query) {
            const std::string name = ascii_lower(signal.name);
            const std::string message_name = ascii_lower(message.message_name);
            const std::string dotted = message_name + "." + name;
            if (query == name || query == dotted) {
                rank = 0;
            } else if (name.find(query) != std::string::npos) {
                rank = 1;
            } else if (message_name.find(query) != std::string::npos || dotted.find(query) != std::string::npos) {
                rank = 2;
            } else {
                return;
            }
        }
        // Only one rank is ever held. With the query "speed", a kept "WheelSpeed" (rank 1) is
        // discarded once "Speed" (rank 0) turns up, and later rank 1 signals are dropped here.
        if (rank > best) return;
        if (rank < best) {
            kept.clear();
            best = rank;
        }
        kept.push_back({{{message.message_name, signal.name, signal.unit, bus, message.message_id.value & kFrameIdMask},
                         signal.factor},
                        &database, &message, &signal});
    });
    std::stable_sort(kept.begin(), kept.end(), [](const RankedSignal& a, const RankedSignal& b) {
        const SignalRef& x = a.match.signal;
        const SignalRef& y = b.match.signal;
        return std::tie(x.bus, x.id, x.signal_name) < std::tie(y.bus, y.id, y.signal_name);
    });
    return kept;
}

struct Sample {
    std::uint64_t time_us = 0;
    double value = 0.0;
};

// Treats each sample as in force until the next one, so the samples must be in time order. For ">
// 50" with 40 at 0, 60 at 10, 70 at 20, 45 at 30 and a window end of 40, the result is one
// interval from 10 to 30 with a duration of 20.
void add_intervals(outcome::SignalThreshold& result, const std::vector<Sample>& samples, std::uint64_t window_end,
                   std::uint64_t limit) {
    const auto append = [&](std::uint64_t start, std::uint64_t end) {
        // The count and the total duration cover every interval; the limit only caps the list.
        ++result.interval_count;
        result.total_duration_us += end - start;
        if (result.intervals.size() < limit) result.intervals.push_back({start, end});
    };
    bool open = false;
    std::uint64_t open_time = 0;
    bool previous = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool now = holds(samples[i].value, result.op, result.threshold);
        if (now && (i == 0 || !previous)) {
            open = true;
            open_time = samples[i].time_us;
        } else if (!now && i > 0 && previous) {
            // Samples sharing a timestamp can start and end a period at the same instant, and such
            // an empty interval is not counted.
            if (open && open_time < samples[i].time_us) append(open_time, samples[i].time_us);
            open = false;
        }
        previous = now;
    }
    // A condition still met at the last sample is taken to last until the window end.
    if (!samples.empty() && previous && open && open_time < window_end) append(open_time, window_end);
}

}  // namespace

// Makes one forward pass in list order. The first value of a signal inside the window is only its
// baseline, so a change against a value from before the window is not reported.
outcome::SignalTransitions run_signal_transitions(const CommandContext& context, const cmd::SignalTransitions& command) {
    outcome::SignalTransitions result;
    const CandidateIndex index = query_candidates(context, command.filter);
    result.matched_signals = index.candidates.size();
    if (index.candidates.empty()) return result;
    // One last-value slot per (bus, id, signal name), shared by repeated candidates.
    std::vector<std::size_t> slot_of(index.candidates.size());
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::string_view>, std::size_t> slots;
    for (std::size_t i = 0; i < index.candidates.size(); ++i) {
        const SignalCandidate& candidate = index.candidates[i];
        // The current slot count serves as the next free number and is used only if the key is
        // new, so candidates A, B, A get slots 0, 1, 0. The key's name view points into the
        // database's signal.
        slot_of[i] = slots.try_emplace({candidate.bus, candidate.id, candidate.signal->name}, slots.size()).first->second;
    }
    std::vector<std::optional<double>> last(slots.size());
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        if (frame.is_error || !in_window(command.filter, frame.timestamp_us)) continue;
        const std::vector<std::size_t>* positions = index.find(frame);
        if (!positions) continue;
        // Counts the frame once, however many candidates it carries and even if none yields a
        // value.
        ++result.inspected_frames;
        for (std::size_t position : *positions) {
            const SignalCandidate& candidate = index.candidates[position];
            const std::optional<double> value = sample_candidate(candidate, frame);
            if (!value || !std::isfinite(*value)) continue;
            std::optional<double>& stored = last[slot_of[position]];
            const std::optional<double> from = stored;
            // Stored before the comparison with the tolerance, so each value is judged against the
            // sample just before it and not against the last reported one. A repeated candidate
            // finds the value its twin stored from the same frame, which keeps one change from
            // being listed twice.
            stored = value;
            if (!from || !changed(*from, *value)) continue;
            // Matters for a limit of 0, where the scan ends at the first change with nothing
            // listed; for larger limits the check after the push ends it.
            if (result.transitions.size() >= command.limit) return result;
            result.transitions.push_back(
                {{candidate.message_name, candidate.signal->name, candidate.signal->unit, candidate.bus, candidate.id},
                 lookup_value_label(*from, candidate.signal->factor, candidate.signal->offset, candidate.descriptions),
                 lookup_value_label(*value, candidate.signal->factor, candidate.signal->offset, candidate.descriptions),
                 frame.timestamp_us, *from, *value});
            if (result.transitions.size() >= command.limit) return result;
        }
    }
    return result;
}

// Reports the matches in every case, but statistics and intervals only when a single signal is
// left. Several equally ranked signals, or none, end the work before any frame is read.
outcome::SignalThreshold run_signal_threshold(const CommandContext& context, const cmd::SignalThreshold& command) {
    outcome::SignalThreshold result;
    result.threshold = command.value;
    result.op = command.op;
    std::vector<RankedSignal> ranked = ranked_matches(context, command.filter);
    for (RankedSignal& entry : ranked) result.matches.push_back(entry.match);
    if (ranked.size() != 1) return result;
    const RankedSignal& only = ranked.front();
    const std::uint64_t message_key = bus_frame_key(only.match.signal.bus, *only.message);
    const FrameList& frames = context.frames;
    if (frames.empty()) return result;

    // Every sample lies at or before the largest timestamp, so the window end
    // only limits the samples through end_us and is known after the one pass.
    std::uint64_t latest = 0;
    std::vector<Sample> samples;
    bool ordered = true;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        // Error frames and other messages count here too, so the last value of the signal is held
        // to the end of the whole log, not just to its own last frame.
        latest = std::max(latest, frame.timestamp_us);
        if (frame.is_error || bus_frame_key(frame) != message_key) continue;
        // Only the end is checked in this pass. Samples before the start must be kept, since the
        // last of them decides the value in force when the window opens.
        if (command.filter.end_us && frame.timestamp_us > *command.filter.end_us) continue;
        ++result.inspected_frames;
        const std::optional<double> value = sample_signal(*only.database, *only.message, *only.signal, frame);
        if (!value || !std::isfinite(*value)) continue;
        if (!samples.empty() && samples.back().time_us > frame.timestamp_us) ordered = false;
        samples.push_back({frame.timestamp_us, *value});
    }
    const std::uint64_t window_end = command.filter.end_us ? std::min(latest, *command.filter.end_us) : latest;
    // The window opens after the last frame or after its own end, so nothing in it was inspected.
    if (command.filter.start_us && window_end < *command.filter.start_us) {
        result.inspected_frames = 0;
        return result;
    }
    // Stable, so of several samples with the same timestamp the one latest in the list stays last
    // and remains in force.
    if (!ordered) {
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.time_us < b.time_us; });
    }
    if (command.filter.start_us) {
        const std::uint64_t start = *command.filter.start_us;
        // Everything up to and including the start collapses into one sample placed at the start.
        // With a start of 100, values 5 at 50, 7 at 90 and 9 at 120 become 7 at 100 and 9 at 120.
        // If the first sample lies after the start, nothing is inserted and the time before it
        // stays uncovered.
        const auto first_after = std::find_if(samples.begin(), samples.end(), [start](const Sample& s) { return s.time_us > start; });
        if (first_after != samples.begin()) {
            const double in_force = std::prev(first_after)->value;
            samples.erase(samples.begin(), first_after);
            samples.insert(samples.begin(), Sample{start, in_force});
        }
    }
    // The sample placed at the start counts here and takes part in the minimum and maximum.
    result.sample_count = samples.size();
    for (const Sample& sample : samples) {
        result.min = std::min(result.min.value_or(sample.value), sample.value);
        result.max = std::max(result.max.value_or(sample.value), sample.value);
    }
    add_intervals(result, samples, window_end, command.limit);
    return result;
}

}  // namespace narvo
