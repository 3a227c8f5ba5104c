#pragma once

// The window's pointer-button and key transitions, characters and scrolls in
// the order they arrived, handed to the GUI a frame at a time. The GUI reads
// buttons and keys as their state at each frame, so a press and its release,
// or the two clicks of a double-click, that arrive while one slow frame is
// built would be seen as one press or not at all: here each button and each
// key changes at most once a frame, so every press and every release is seen
// in a frame of its own. Pointer moves between them are coalesced: a frame
// sees the pointer where its button transition happened, and a button let go
// elsewhere is first held there for a frame, so a drag is measured as a drag.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace narvo {

using PointerPoint = std::array<double, 2>;

struct WindowInput {
    enum class Kind : std::uint8_t { Button, Key, Character, Scroll };
    Kind kind = Kind::Button;
    int code = 0;      // the button, the key or the character
    int scancode = 0;  // keys
    bool down = false;  // buttons and keys: pressed, else released
    int mods = 0;
    PointerPoint scroll{};  // scrolls: the offsets
    // Filled in by the queue: where the pointer was and when the event came
    // (seconds on the window's clock).
    PointerPoint pointer{};
    double time = 0.0;
};

// What one frame hands the GUI, in arrival order.
struct FrameInput {
    std::vector<WindowInput> events;
    // Where the GUI sees the pointer and what its clock reads in this frame
    // while it replays input that came earlier; none: the pointer's place and
    // the time now.
    std::optional<PointerPoint> pointer;
    std::optional<double> time;
};

class InputQueue {
public:
    // Where the pointer is now (window points).
    void pointer_at(PointerPoint at) { pointer_ = at; }
    // An event that came at `time`, with the pointer where it is now. An
    // event read while a slow frame was built comes later than it was made:
    // where the display server stamped it (`server_ms`, its wrapping
    // millisecond clock), it is timed by that stamp, put on the window's clock
    // by the quickest any stamped event came, never after it came.
    void push(WindowInput event, double time, std::optional<std::uint32_t> server_ms = std::nullopt);
    // The events of the next frame: in order, up to the first transition of a
    // button or key that already changed in this frame, of a modifier key
    // after a key pressed in this frame, or of a button or a scroll away from
    // the place of the frame's earlier ones; a button released away from
    // where the last frame put the pointer waits, or when it comes first, the
    // frame only moves the pointer there.
    FrameInput take_frame();
    [[nodiscard]] bool empty() const { return queued_.empty(); }

private:
    std::deque<WindowInput> queued_;
    PointerPoint pointer_{};
    // Where the last frame handed over put the pointer.
    std::optional<PointerPoint> shown_;
    // The last stamp, in its own form and in seconds since the first, and the
    // least time between a stamp and the event's coming.
    std::optional<std::uint32_t> last_server_ms_;
    double server_seconds_ = 0.0;
    std::optional<double> least_delay_;
};

}  // namespace narvo
