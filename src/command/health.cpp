/*
 * Builds the per-message health report of the log. A single pass gathers a tally for each pair of
 * bus and masked identifier, then the tallies are ranked by their longest silence and the top ones
 * are written as text lines. Gaps are measured between neighbours in list order, so the order of
 * the frame list affects the result.
 */
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "command/commands.hpp"

namespace narvo {
namespace {

// Running figures of one bus and identifier pair. The payload lengths are kept as a bit set, so
// each length is listed once and in rising order however often it occurs.
struct MessageTally {
    std::uint64_t count = 0;
    std::optional<std::uint64_t> last_timestamp_us;
    std::uint64_t max_gap_us = 0;
    std::uint64_t lengths = 0;  // bit n set: a payload of n bytes was seen (0..64)
    bool long_payload = false;  // a payload of 64 bytes was seen
    std::uint64_t rx_count = 0;
    std::uint64_t tx_count = 0;
    std::uint64_t error_count = 0;
};

std::string lengths_text(const MessageTally& tally) {
    std::string text = "[";
    for (unsigned length = 0; length <= 64; ++length) {
        // Length 64 has its own flag because a 64-bit word ends at bit 63, and shifting it by 64
        // is undefined.
        const bool seen = length == 64 ? tally.long_payload : (tally.lengths >> length) & 1U;
        if (!seen) continue;
        if (text.size() > 1) text += ", ";
        text += fmt::format("{}", length);
    }
    return text + "]";
}

}  // namespace

outcome::Health run_health(const CommandContext& context, const cmd::Health& command) {
    std::unordered_map<BusMessage, MessageTally, BusMessageHasher> tallies;
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        MessageTally& tally = tallies[{frame.bus, frame.id & kFrameIdMask}];
        ++tally.count;
        if (tally.last_timestamp_us) {
            // A time that steps back counts as no gap; the unsigned subtraction would otherwise
            // wrap to a huge one.
            const std::uint64_t gap = frame.timestamp_us > *tally.last_timestamp_us ? frame.timestamp_us - *tally.last_timestamp_us : 0;
            tally.max_gap_us = std::max(tally.max_gap_us, gap);
        }
        // Updated even after a step back: times 100, 90, 130 give gaps of 0 and 40.
        tally.last_timestamp_us = frame.timestamp_us;
        const std::size_t length = frame.data().size();
        if (length >= 64) {
            tally.long_payload = true;
        } else {
            tally.lengths |= std::uint64_t{1} << length;
        }
        // Error frames are counted here too, so rx and tx together equal count.
        ++(frame.is_rx ? tally.rx_count : tally.tx_count);
        if (frame.is_error) ++tally.error_count;
    }
    std::vector<std::pair<BusMessage, const MessageTally*>> ordered;
    ordered.reserve(tallies.size());
    // Stores pointers to the tallies to avoid copying them, so the map must not lose entries until
    // the rows are written.
    for (const auto& [key, tally] : tallies) ordered.emplace_back(key, &tally);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // An identifier seen just once has a gap of 0 and sorts towards the end, where the limit
        // cuts first.
        if (a.second->max_gap_us != b.second->max_gap_us) return a.second->max_gap_us > b.second->max_gap_us;
        return a.first < b.first;
    });
    outcome::Health result;
    for (std::size_t i = 0; i < ordered.size() && i < command.limit; ++i) {
        const auto& [key, tally] = ordered[i];
        result.rows.push_back(fmt::format("Bus {} 0x{:X} count={} max_gap={}us dlcs={} rx={} tx={} errors={}", key.first,
                                          key.second, tally->count, tally->max_gap_us, lengths_text(*tally),
                                          tally->rx_count, tally->tx_count, tally->error_count));
    }
    return result;
}

}  // namespace narvo
