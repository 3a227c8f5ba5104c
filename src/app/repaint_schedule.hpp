#pragma once

// When the window draws its next frame: the earliest repaint a step asked
// for, where new data asks for at most one frame a display interval.

#include <chrono>
#include <optional>

#include "app/window_port.hpp"

namespace narvo {

class RepaintSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kDefaultDisplayInterval = std::chrono::microseconds(16'667);

    // The interval between the display's refreshes; a rate of 0 (unknown) means 60 Hz.
    static Clock::duration display_interval_of(int refresh_hz);

    explicit RepaintSchedule(Clock::duration display_interval = kDefaultDisplayInterval)
        : display_interval_(display_interval) {}

    void request_at(Clock::time_point at);
    // New data to show: a frame one display interval after the last one began,
    // or at `now` once that is past.
    void request_for_new_data(Clock::time_point now);
    // A frame begins: data that comes while it is built waits for the next interval.
    void frame_began(Clock::time_point at) { last_frame_ = at; }
    // Takes the earliest repaint asked for since the last call.
    std::optional<Clock::time_point> take_deadline();

private:
    Clock::duration display_interval_;
    std::optional<Clock::time_point> next_frame_;
    std::optional<Clock::time_point> last_frame_;
};

// A window whose frame loop takes its repaints from a schedule.
class ScheduledWindowPort : public WindowPort {
public:
    explicit ScheduledWindowPort(RepaintSchedule::Clock::duration display_interval = RepaintSchedule::kDefaultDisplayInterval)
        : schedule(display_interval) {}

    void request_repaint() override { schedule.request_at(RepaintSchedule::Clock::now()); }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        schedule.request_at(RepaintSchedule::Clock::now() + delay);
    }
    void request_repaint_for_new_data() override { schedule.request_for_new_data(RepaintSchedule::Clock::now()); }

    RepaintSchedule schedule;
};

}  // namespace narvo
