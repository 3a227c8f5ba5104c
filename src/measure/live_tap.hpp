#pragma once

// A subsystem above the measurement joins the live road through a tap: the
// engine offers it every live frame and tells it of the measurement's turns.
// The window installs the taps as one ordered list; the engine calls them in
// that order, each frame and each turn, and knows nothing of what stands
// behind them.

#include <chrono>
#include <span>

#include "can/frame.hpp"

namespace narvo {

// What a tap does with a live frame it is offered.
enum class TapVerdict {
    Pass,  // the frame goes on to the next tap and into the reorder buffer
    Record,  // the frame goes into the reorder buffer, but no later tap sees it
    Take,    // the frame leaves the road: no later tap, the frame list or the log sees it
};

// Whether a tap still uses the opened inputs once the measurement has ended.
enum class InputsAfterStop { Release, KeepOpen };

class LiveTap {
public:
    virtual ~LiveTap() = default;

    // Each live frame, on the measurement timeline (after retain_and_rebase_frames)
    // and before the reorder buffer, in arrival order; the frames of the stop's
    // final drain come here too, those stamped after the stop instant included
    // (the log leaves those out afterwards).
    virtual TapVerdict on_frame(const CanFrame& /*frame*/) { return TapVerdict::Pass; }
    // After the frames of one drain (a poll's or the stop's final one) were
    // offered: what a tap built for them may go.
    virtual void after_frames() {}
    // Frames this program sent, as they go into the reorder buffer on their
    // way to the frame list; a tap only watches them.
    virtual void on_sent(std::span<const CanFrame> /*frames*/) {}
    // The measurement runs from `start`, the zero of its timeline; frames handed
    // to the engine from here on reach the log.
    virtual void on_start(std::chrono::steady_clock::time_point /*start*/) {}
    // The frames that waited in the capture output when the clock-settling pause
    // of the start ended, on the capture clock; they are not logged. A tap that
    // speaks to a device takes its replies from here too.
    virtual void after_settle(std::span<const CanFrame> /*frames*/) {}
    // Once per poll while no measurement runs.
    virtual void while_idle() {}
    // A stop is asked for: the poll that follows drains the frames still
    // waiting as the stop's, ahead of the stop itself.
    virtual void before_stop_drain() {}
    // A poll or a stop has returned: what a tap put off until then runs now,
    // and may itself start or stop a measurement.
    virtual void after_intake() {}
    // The measurement ends: at the stop, before its final drain, while frames
    // handed to the engine still reach the log; and when a start fails after
    // the inputs opened. A tap that keeps the inputs open drains their capture
    // output while idle.
    virtual InputsAfterStop on_stop() { return InputsAfterStop::Release; }
};

}  // namespace narvo
