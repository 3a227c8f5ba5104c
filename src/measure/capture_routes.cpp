/*
 * Hands captured frames to the consumers registered for their bus and identifier. Adding or
 * removing a route copies the route table under a lock and swaps the copy in, so capture threads
 * read the current table without taking that lock. The timeline and clock origins are separate
 * atomics, read as a frame or a query needs them.
 */
#include "measure/capture_routes.hpp"

#include <algorithm>
#include <utility>

namespace narvo {

std::uint64_t CaptureRoutes::add(BusNumber bus, FrameIdentifier id, Deliver deliver) {
    std::lock_guard lock(edit_);
    auto table = std::make_shared<Table>(*table_.load());
    const std::uint64_t number = next_number_++;
    table->push_back(Route{number, bus, id, std::move(deliver)});
    // The table is published before the flag is raised: a capture thread that sees the flag go up
    // finds the new route.
    table_.store(std::move(table));
    any_.store(true);
    return number;
}

void CaptureRoutes::remove(std::uint64_t route) {
    std::lock_guard lock(edit_);
    auto table = std::make_shared<Table>(*table_.load());
    std::erase_if(*table, [&](const Route& r) { return r.number == route; });
    any_.store(!table->empty());
    table_.store(std::move(table));
}

void CaptureRoutes::set_timeline_origin(std::optional<std::uint64_t> origin_us) {
    origin_us_.store(origin_us.value_or(kNoOrigin));
}

void CaptureRoutes::set_clock_origin(std::chrono::steady_clock::time_point origin) {
    clock_origin_.store(origin.time_since_epoch().count());
}

std::optional<std::uint64_t> CaptureRoutes::capture_clock_us(std::chrono::steady_clock::time_point at) const {
    const auto count = clock_origin_.load();
    if (count == kNoClock) return std::nullopt;
    const std::chrono::steady_clock::time_point origin{std::chrono::steady_clock::duration(count)};
    // An earlier instant would otherwise give a negative count, which wraps to a huge unsigned
    // one.
    if (at < origin) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(at - origin).count());
}

void CaptureRoutes::deliver(const CanFrame& frame) const {
    if (!any_.load()) return;
    // Holding the pointer keeps this table alive if an edit swaps in another during the loop.
    const std::shared_ptr<const Table> table = table_.load();
    const auto routed = [&](const Route& r) { return r.bus == frame.bus && r.id.names(frame); };
    if (std::ranges::none_of(*table, routed)) return;
    const std::uint64_t origin = origin_us_.load();
    if (origin == kNoOrigin) {
        for (const Route& r : *table) {
            if (routed(r)) r.deliver(frame, frame.timestamp_us);
        }
        return;
    }
    // A frame captured just before the origin but routed after it (a reply to
    // a command sent as the measurement started) still reaches its session,
    // at the start of the timeline.
    CanFrame rebased = frame;
    // With an origin of 1,000,000, a frame captured at 1,250,000 is shown at 250,000, while the
    // second argument stays 1,250,000.
    rebased.timestamp_us = frame.timestamp_us < origin ? 0 : frame.timestamp_us - origin;
    for (const Route& r : *table) {
        if (routed(r)) r.deliver(rebased, frame.timestamp_us);
    }
}

}  // namespace narvo
