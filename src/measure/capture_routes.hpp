#pragma once

// Frames of chosen buses and identifiers (each in its format) handed to their
// consumers by the capture threads the moment they are captured, ahead of the
// capture output: a consumer that talks with a device on the bus (an XCP
// master) need not wait for the window's next turn. Each frame still goes on
// into the capture output as before; a route only gets a copy, in capture order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

class CaptureRoutes {
public:
    // Runs on a capture thread: it must not wait. It gets the frame with the
    // time the window gives it, and when it was captured on the capture clock.
    using Deliver = std::function<void(const CanFrame& frame, std::uint64_t captured_us)>;

    // Frames of the bus and identifier, in the identifier's format, go to
    // `deliver` from now on; the number names the route for remove().
    std::uint64_t add(BusNumber bus, FrameIdentifier id, Deliver deliver);
    // Drops the route; a capture thread amid a frame may still hand it that one.
    void remove(std::uint64_t route);

    // While a measurement runs, routed frames carry the time the window gives
    // them: a frame captured at or after `origin_us` on the capture clock is
    // delivered with that subtracted, and an earlier one (captured as the
    // measurement started) at 0. Without an origin, frames keep their capture time.
    void set_timeline_origin(std::optional<std::uint64_t> origin_us);
    // The instant the capture clock counts from (the captures' start), and
    // an instant on that clock; none before a capture started.
    void set_clock_origin(std::chrono::steady_clock::time_point origin);
    [[nodiscard]] std::optional<std::uint64_t> capture_clock_us(std::chrono::steady_clock::time_point at) const;

    // The capture threads' turn: an aligned frame handed to every route of its
    // bus and identifier in its format.
    void deliver(const CanFrame& frame) const;

private:
    struct Route {
        std::uint64_t number = 0;
        BusNumber bus = 1;
        FrameIdentifier id;
        Deliver deliver;
    };
    using Table = std::vector<Route>;
    static constexpr std::uint64_t kNoOrigin = ~std::uint64_t{0};

    std::mutex edit_;  // serialises add and remove
    std::uint64_t next_number_ = 1;
    std::atomic<std::shared_ptr<const Table>> table_{std::make_shared<const Table>()};
    std::atomic<bool> any_{false};
    std::atomic<std::uint64_t> origin_us_{kNoOrigin};
    static constexpr auto kNoClock = std::chrono::steady_clock::duration::min().count();
    std::atomic<std::chrono::steady_clock::rep> clock_origin_{kNoClock};  // since the steady clock's epoch
};

}  // namespace narvo
