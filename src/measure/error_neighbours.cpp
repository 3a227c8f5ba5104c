#include "measure/error_neighbours.hpp"

#include <cstdint>
#include <unordered_map>

namespace narvo {

namespace {

struct NeighbourFrame {
    std::uint64_t timestamp_us = 0;
    std::uint32_t id = 0;
    bool is_extended = false;
};

}  // namespace

void update_live_error_frames(FrameList& error_frames, const FrameList& frames, std::span<const CanFrame> batch) {
    // The newest normal frame of every bus is only read for error frames of
    // the batch, so it is gathered when the first one comes.
    std::unordered_map<std::uint32_t, NeighbourFrame> latest;
    bool seeded = false;
    // Frames older than 2 ms before the first error frame can never be a
    // neighbour, so the walk back stops there.
    const auto seed = [&](std::uint64_t first_error_us) {
        seeded = true;
        for (std::size_t i = frames.size(); i-- > 0;) {
            const CanFrame& frame = frames[i];
            if (frame.timestamp_us + kErrorNeighbourWindowUs < first_error_us) break;
            if (frame.is_error || latest.contains(frame.bus)) continue;
            latest.emplace(frame.bus, NeighbourFrame{frame.timestamp_us, frame.id, frame.is_extended});
        }
    };
    for (const CanFrame& frame : batch) {
        const std::uint64_t t = frame.timestamp_us;
        if (!frame.is_error) {
            for (std::size_t i = error_frames.size(); i-- > 0;) {
                const std::uint64_t error_us = error_frames.timestamp_us(i);
                const std::uint64_t lateness = t > error_us ? t - error_us : 0;
                if (lateness > kErrorNeighbourWindowUs) break;
                if (error_us > t) continue;
                CanFrame target = error_frames[i];
                if (target.bus != frame.bus) continue;
                target.nearby_id = frame.id;
                target.nearby_is_extended = frame.is_extended;
                target.nearby_delta_us = static_cast<std::int64_t>(lateness);
                error_frames.replace(i, target);
            }
            if (seeded) latest[frame.bus] = NeighbourFrame{t, frame.id, frame.is_extended};
            continue;
        }
        if (!seeded) {
            seed(t);
            // Normal frames of this batch before the error frame count as well.
            for (const CanFrame& earlier : batch) {
                if (&earlier == &frame) break;
                if (!earlier.is_error) latest[earlier.bus] = NeighbourFrame{earlier.timestamp_us, earlier.id, earlier.is_extended};
            }
        }
        CanFrame copy = frame;
        if (const auto it = latest.find(frame.bus); it != latest.end()) {
            const std::uint64_t d = t > it->second.timestamp_us ? t - it->second.timestamp_us : 0;
            if (d <= kErrorNeighbourWindowUs) {
                copy.nearby_id = it->second.id;
                copy.nearby_is_extended = it->second.is_extended;
                copy.nearby_delta_us = -static_cast<std::int64_t>(d);
            }
        }
        error_frames.push_back(std::move(copy));
    }
}

}  // namespace narvo
