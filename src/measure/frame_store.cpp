/*
 * Counts incoming frames and bounds how many stay in memory. append_counted updates the seen sets
 * and bus counters, then appends the batch; it leaves total_frames and message_frame_counts as
 * they are. Both trims take the larger of the excess over the limit and the frames outside
 * retention, hold back while too little is due, and leave trimmed_total to the caller.
 */
#include "measure/frame_store.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Leading frames older than the retention window before the newest frame.
std::size_t frames_outside_retention(const FrameList& frames, std::uint32_t retention_minutes) {
    if (frames.empty()) return 0;
    const std::uint64_t window = static_cast<std::uint64_t>(std::max<std::uint32_t>(retention_minutes, 1)) * 60'000'000;
    const std::uint64_t last = frames.back().timestamp_us;
    // The guard keeps the unsigned subtraction from wrapping: with a window of 60,000,000, a
    // newest time of 90,000,000 cuts at 30,000,000 and one of 40,000,000 cuts at 0.
    const std::uint64_t cutoff = last > window ? last - window : 0;
    return frames.lower_bound_timestamp(cutoff);
}

}  // namespace

void FrameStore::clear() {
    frame_list = FrameList();
    error_frame_list = FrameList();
    total_frames = 0;
    total_error_frames = 0;
    seen_buses.clear();
    seen_messages.clear();
    bus_frame_counters.clear();
    message_frame_counts.clear();
    session_frame_count.reset();
    trimmed_total = 0;
    // trimmed_total is back at 0, so views need a new generation to learn that their kept
    // positions are void.
    ++generation;
}

void append_counted(FrameStore& store, FrameList& target, std::span<const CanFrame> batch) {
    // Consecutive frames of one bus are common: the bus counters are looked up once per run.
    std::uint32_t last_bus = 0;
    BusFrameCounters* counters = nullptr;
    // Likewise a message that repeats is put into the seen set once per run.
    std::optional<BusMessageKey> last_message;
    for (const CanFrame& frame : batch) {
        if (counters == nullptr || frame.bus != last_bus) {
            store.seen_buses.insert(frame.bus);
            counters = &store.bus_frame_counters[frame.bus];
            last_bus = frame.bus;
        }
        saturating_increment(counters->frames);
        if (frame.is_error) {
            ++store.total_error_frames;
            saturating_increment(counters->error_frames);
        } else if (frame.is_rx) {
            saturating_increment(counters->received_frames);
        }
        const BusMessageKey key{frame.bus, frame.id};
        if (key != last_message) {
            store.seen_messages.insert(key);
            last_message = key;
        }
    }
    target.append(batch);
}

std::size_t trim_ram_frames(FrameList& frames, std::uint64_t ram_frame_limit, std::uint32_t ram_retention_minutes) {
    const std::uint64_t limit = std::min(std::max(ram_frame_limit, kMinimumFrameLimit), kLoadedFrameLimitCap);
    const std::uint64_t n = frames.size();
    const std::uint64_t over = n > limit ? n - limit : 0;
    const std::uint64_t remove = std::max<std::uint64_t>(over, frames_outside_retention(frames, ram_retention_minutes));
    // With a limit of 2,000, a list of 3,000 frames stays whole even when some are past retention;
    // at 3,001 at least 1,001 go.
    if (remove == 0 || n <= limit + limit / 2) return 0;
    frames.drop_front(remove);
    return remove;
}

std::size_t trim_live_frame_list(FrameList& frames, const LogStorageSettings& settings) {
    const std::uint64_t limit = std::max(settings.ram_frame_limit, kMinimumFrameLimit);
    const std::uint64_t n = frames.size();
    const std::uint64_t over = n > limit ? n - limit : 0;
    const std::uint64_t remove =
        std::max<std::uint64_t>(over, frames_outside_retention(frames, settings.ram_retention_minutes));
    const std::uint64_t threshold = saturating_add(limit, kLiveTrimStep);
    // With a limit of 1,000, a list of 10,999 stays unless retention asks for 10,000 or more; at
    // 11,000 the excess itself is 10,000 and the cut is made.
    if (remove == 0 || (n <= threshold && remove < kLiveTrimStep)) return 0;
    frames.drop_front(remove);
    return remove;
}

}  // namespace narvo
