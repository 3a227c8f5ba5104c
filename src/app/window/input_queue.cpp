#include "app/window/input_queue.hpp"

#include <algorithm>

namespace narvo {
namespace {

// The window's key codes of Shift, Control, Alt and Super, left and right.
constexpr int kFirstModifierKey = 340;
constexpr int kLastModifierKey = 347;

bool is_modifier_key(const WindowInput& input) {
    return input.kind == WindowInput::Kind::Key && input.code >= kFirstModifierKey && input.code <= kLastModifierKey;
}

}  // namespace

void InputQueue::push(WindowInput event, double time, std::optional<std::uint32_t> server_ms) {
    if (server_ms) {
        // The server's clock wraps: stamps are read as steps from the last one.
        if (last_server_ms_) server_seconds_ += double(static_cast<std::int32_t>(*server_ms - *last_server_ms_)) / 1000.0;
        last_server_ms_ = server_ms;
        least_delay_ = std::min(least_delay_.value_or(time - server_seconds_), time - server_seconds_);
        time = server_seconds_ + *least_delay_;
    }
    event.pointer = pointer_;
    event.time = time;
    queued_.push_back(event);
}

FrameInput InputQueue::take_frame() {
    FrameInput frame;
    // Buttons and keys that changed in this frame, as (kind, code).
    std::vector<std::pair<WindowInput::Kind, int>> changed;
    std::optional<PointerPoint> place;  // of the frame's buttons and scrolls
    bool key_pressed = false;  // a key other than a modifier went down in this frame
    while (!queued_.empty()) {
        const WindowInput& next = queued_.front();
        const bool transition = next.kind == WindowInput::Kind::Button || next.kind == WindowInput::Kind::Key;
        const bool placed = next.kind == WindowInput::Kind::Button || next.kind == WindowInput::Kind::Scroll;
        if (transition && std::ranges::find(changed, std::pair(next.kind, next.code)) != changed.end()) break;
        if (placed && place && *place != next.pointer) break;
        // The GUI measures a drag only while its button is held: a release
        // away from where the GUI last saw the pointer comes after a frame
        // that moves the pointer there with the button still down.
        if (next.kind == WindowInput::Kind::Button && !next.down && shown_ && *shown_ != next.pointer) {
            if (frame.events.empty()) {
                frame.pointer = next.pointer;
                frame.time = next.time;
                shown_ = next.pointer;
                return frame;
            }
            break;
        }
        // The GUI reads a key's modifiers as they stand at the end of the
        // frame it is pressed in: a modifier that changes after the key waits.
        if (key_pressed && is_modifier_key(next)) break;
        if (next.kind == WindowInput::Kind::Key && next.down && !is_modifier_key(next)) key_pressed = true;
        if (transition) changed.emplace_back(next.kind, next.code);
        if (placed) place = next.pointer;
        frame.events.push_back(next);
        queued_.pop_front();
    }
    if (place) frame.pointer = place;
    if (!queued_.empty()) {
        // Later input waits: the GUI sees this frame as of its last event.
        if (!frame.pointer && !frame.events.empty()) frame.pointer = frame.events.back().pointer;
        if (!frame.events.empty()) frame.time = frame.events.back().time;
    }
    shown_ = frame.pointer.value_or(pointer_);
    return frame;
}

}  // namespace narvo
