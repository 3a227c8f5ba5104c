/*
 * Turns one CAN frame into the named numbers a script block can read, and looks those numbers up.
 * build_script_frame_context decodes the signals, copies the frame's fields and indexes the signal
 * names last; find, entries and read_frame_context_value then read the result, with field_value as
 * their common reader of the frame's own fields. The index holds places in the signals vector, so
 * a change to that vector needs index_signals again. The elapsed time is left empty here, for the
 * caller to fill.
 */
#include "script/frame_context.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "script/name_comparisons.hpp"
#include "series/sampler.hpp"

namespace narvo {

namespace {

// Each of these must be a name field_value answers for any frame, because entries dereferences the
// result unchecked. The byte names are left out, as they depend on dlc.
constexpr std::array<std::string_view, 10> kFieldNames = {"bus",   "id",    "dlc",   "timestamp_us", "is_rx",
                                                         "is_tx", "is_fd", "is_brs", "is_extended", "is_error"};

std::optional<double> field_value(const ScriptFrameFields& frame, std::string_view field) {
    if (field == "bus") return frame.bus;
    if (field == "id") return frame.id;
    if (field == "dlc") return frame.dlc;
    if (field == "timestamp_us") return frame.timestamp_us;
    if (field == "is_rx") return frame.is_rx ? 1.0 : 0.0;
    if (field == "is_tx") return frame.is_rx ? 0.0 : 1.0;
    if (field == "is_fd") return frame.is_fd ? 1.0 : 0.0;
    if (field == "is_brs") return frame.is_brs ? 1.0 : 0.0;
    if (field == "is_extended") return frame.is_extended ? 1.0 : 0.0;
    if (field == "is_error") return frame.is_error ? 1.0 : 0.0;
    if (field.starts_with("byte_")) {
        const std::string_view digits = field.substr(5);
        unsigned index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // The whole rest of the name must be a number below dlc: with a dlc of 8, "byte_7" is the
        // last that reads, while "byte_8", "byte_" and "byte_1x" have no value.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || index >= frame.dlc) {
            return std::nullopt;
        }
        // Keeps one spelling for each byte, the one entries writes: "byte_07" is refused, "byte_0"
        // passes.
        if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
        return frame.bytes[index];
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> ScriptContextVariables::find(std::string_view name) const {
    if (name.starts_with(kFramePrefix)) {
        const std::string_view field = name.substr(kFramePrefix.size());
        // The search ends here even when no time is set. Other prefixed names that are no frame
        // field fall through to the signals.
        if (field == "elapsed_ms") return elapsed_ms;
        if (frame) {
            if (auto value = field_value(*frame, field)) return value;
        }
    }
    if (by_name_.empty()) {
        // A few signals: walked from the last, so that a later one of the same name comes first.
        for (std::size_t i = signals.size(); i-- > 0;) {
            if (same_script_name(signals[i].first, name)) {
                // Counts the names walked from the end: a match at place 4 of 6 took 2
                // comparisons.
                script_name_comparison_count += signals.size() - i;
                return signals[i].second;
            }
        }
        script_name_comparison_count += signals.size();
        return std::nullopt;
    }
    // The first place whose name is not below `name`.
    std::size_t low = 0;
    std::size_t high = by_name_.size();
    // Starts at 1 for the equality test after the loop.
    std::uint64_t compared = 1;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        ++compared;
        // An equal name moves the upper bound, so the search ends on the first of several equal
        // names, which the sort made the latest signal.
        if (signals[by_name_[middle]].first < name) low = middle + 1;
        else high = middle;
    }
    script_name_comparison_count += compared;
    if (low == by_name_.size() || signals[by_name_[low]].first != name) return std::nullopt;
    return signals[by_name_[low]].second;
}

void ScriptContextVariables::index_signals() {
    by_name_.clear();
    // The empty index is what sends find to the walk. Each decoded signal has two entries, so 8
    // signals (16 entries) are walked and 9 (18 entries) are indexed.
    if (signals.size() <= kLinearSignalNames) return;
    by_name_.resize(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) by_name_[i] = static_cast<std::uint32_t>(i);
    std::sort(by_name_.begin(), by_name_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int order = signals[a].first.compare(signals[b].first);
        // Of equal names the later place sorts first: places 2 and 9 come out as 9, 2, so the
        // index answers as the walk would.
        return order < 0 || (order == 0 && a > b);
    });
}

std::vector<std::pair<std::string, double>> ScriptContextVariables::entries() const {
    std::vector<std::pair<std::string, double>> out = signals;
    if (frame) {
        for (const std::string_view field : kFieldNames) {
            out.emplace_back(fmt::format("{}{}", kFramePrefix, field), *field_value(*frame, field));
        }
        for (unsigned i = 0; i < frame->dlc; ++i) out.emplace_back(fmt::format("{}byte_{}", kFramePrefix, i), frame->bytes[i]);
    }
    if (elapsed_ms) out.emplace_back(fmt::format("{}elapsed_ms", kFramePrefix), *elapsed_ms);
    return out;
}

ScriptContextVariables build_script_frame_context(const CanFrame& frame, const DbcDatabaseMap& dbcs) {
    ScriptContextVariables context;
    const auto payload = frame.data();
    if (const auto found = dbcs.find(frame.bus); found != dbcs.end() && found->second) {
        const DbcDatabase& database = *found->second;
        // The message is found by the 29-bit identifier alone; its values by the sampler's rule.
        if (const Message* message = database.message_by_id(frame.id & kFrameIdMask)) {
            context.signals.reserve(message->signals.size() * 2);
            sample_message(database, *message, frame, [&](std::size_t, const Signal& signal, double value) {
                // The two entries must stay a pair: decode_frame_context in the runtime halves
                // their number to charge each signal once.
                context.signals.emplace_back(signal.name, value);
                context.signals.emplace_back(message->message_name + "." + signal.name, value);
            });
        }
    }
    ScriptFrameFields fields;
    fields.bus = frame.bus;
    fields.id = frame.id & kFrameIdMask;
    // This is the number of payload bytes, not the length code of CAN FD: 12 bytes give 12, not 9.
    fields.dlc = static_cast<std::uint8_t>(payload.size());
    fields.timestamp_us = static_cast<double>(frame.timestamp_us);
    fields.is_rx = frame.is_rx;
    fields.is_fd = frame.is_fd;
    fields.is_brs = frame.is_brs;
    fields.is_extended = frame.is_extended;
    fields.is_error = frame.is_error;
    for (std::size_t i = 0; i < payload.size() && i < fields.bytes.size(); ++i) fields.bytes[i] = payload[i];
    context.frame = fields;
    context.index_signals();
    return context;
}

std::expected<double, std::string> read_frame_context_value(const ScriptContextVariables& context, std::string_view name) {
    // Takes names without the prefix and never looks at the signals. An unset elapsed time goes on
    // to field_value, which does not know the name, and so ends in the error.
    if (name == "elapsed_ms" && context.elapsed_ms) return *context.elapsed_ms;
    if (context.frame) {
        if (auto value = field_value(*context.frame, name)) return *value;
    }
    return std::unexpected(fmt::format("frame context '{}' is unavailable for this event", name));
}

}  // namespace narvo
