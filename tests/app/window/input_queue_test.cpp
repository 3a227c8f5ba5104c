// Input that comes while one frame is built, handed to the GUI a frame at a
// time: every press and release of a button or key is seen in a frame of its
// own, keys held together stay together, characters go with the press that
// typed them, and the GUI sees the pointer and the clock as they were when
// the event came.

#include "app/window/input_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace narvo {
namespace {

constexpr int kLeft = 0, kRight = 1;
constexpr int kCtrl = 341, kA = 65, kB = 66;

struct MoveTo {
    double x, y;
};
using Arrival = std::variant<MoveTo, WindowInput>;

WindowInput button(int code, bool down) { return {.kind = WindowInput::Kind::Button, .code = code, .down = down}; }
WindowInput key(int code, bool down) { return {.kind = WindowInput::Kind::Key, .code = code, .down = down}; }
WindowInput character(char c) { return {.kind = WindowInput::Kind::Character, .code = c}; }
WindowInput scroll(double y) { return {.kind = WindowInput::Kind::Scroll, .scroll = {0.0, y}}; }

// A frame as "B0+ K65- Ca S @x,y t=n": buttons and keys pressed (+) or
// released (-), characters, scrolls, then the pointer and the clock the GUI
// is handed, when it is handed them.
std::string describe(const FrameInput& frame) {
    std::string text;
    for (const WindowInput& e : frame.events) {
        if (!text.empty()) text += ' ';
        switch (e.kind) {
            case WindowInput::Kind::Button: text += fmt::format("B{}{}", e.code, e.down ? '+' : '-'); break;
            case WindowInput::Kind::Key: text += fmt::format("K{}{}", e.code, e.down ? '+' : '-'); break;
            case WindowInput::Kind::Character: text += fmt::format("C{}", char(e.code)); break;
            case WindowInput::Kind::Scroll: text += "S"; break;
        }
    }
    if (frame.pointer) text += fmt::format(" @{},{}", (*frame.pointer)[0], (*frame.pointer)[1]);
    if (frame.time) text += fmt::format(" t={}", *frame.time);
    return text;
}

TEST(InputQueue, InputThatCameDuringOneFrameReachesTheGuiAsItWasMade) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;  // the n-th event comes at time n
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"a click: the press in one frame, the release in the next, where it was made",
         {MoveTo{10, 20}, button(kLeft, true), button(kLeft, false), MoveTo{300, 40}},
         {"B0+ @10,20 t=1", "B0- @10,20", ""}},
        {"a double-click: each press and release in a frame of its own, timed as it came",
         {MoveTo{5, 5}, button(kLeft, true), button(kLeft, false), button(kLeft, true), button(kLeft, false)},
         {"B0+ @5,5 t=1", "B0- @5,5 t=2", "B0+ @5,5 t=3", "B0- @5,5", ""}},
        {"a drag: pressed where it began, held where it ended, then released there",
         {MoveTo{10, 10}, button(kLeft, true), MoveTo{40, 10}, MoveTo{80, 90}, button(kLeft, false)},
         {"B0+ @10,10 t=1", " @80,90 t=2", "B0- @80,90"}},
        {"a drag let go behind a key: the key in its own frame, then the move, then the release",
         {MoveTo{10, 10}, button(kLeft, true), key(kA, true), key(kA, false), MoveTo{50, 10}, button(kLeft, false)},
         {"B0+ K65+ @10,10 t=2", "K65- @10,10 t=3", " @50,10 t=4", "B0- @50,10"}},
        {"a shortcut sent at once: Ctrl and A are down together, then up together",
         {key(kCtrl, true), key(kA, true), key(kA, false), key(kCtrl, false)},
         {"K341+ K65+ @0,0 t=2", "K65- K341-"}},
        {"a shortcut whose Ctrl went down a frame earlier, released before A: Ctrl stays down for the frame that presses A",
         {key(kA, true), key(kCtrl, false), key(kA, false), key(kB, true), character('b'), key(kB, false)},
         {"K65+ @0,0 t=1", "K341- K65- K66+ Cb @0,0 t=5", "K66-"}},
        {"a modifier pressed after a key waits for the next frame",
         {key(kA, true), key(kCtrl, true), key(kA, false)},
         {"K65+ @0,0 t=1", "K341+ K65-"}},
        {"typing: each character with the press that typed it",
         {key(kA, true), character('a'), key(kA, false), key(kB, true), character('b'), key(kB, false)},
         {"K65+ Ca @0,0 t=2", "K65- K66+ Cb @0,0 t=5", "K66-"}},
        {"two buttons at two places: each where it was pressed",
         {MoveTo{1, 1}, button(kLeft, true), MoveTo{9, 9}, button(kRight, true)},
         {"B0+ @1,1 t=1", "B1+ @9,9"}},
        {"a scroll goes with the press at its place, and waits when it is elsewhere",
         {MoveTo{3, 3}, scroll(1), button(kLeft, true), MoveTo{7, 7}, scroll(-1)},
         {"S B0+ @3,3 t=2", "S @7,7"}},
        {"nothing queued: the pointer's place and the time now", {MoveTo{3, 3}}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputQueue queue;
        double time = 0.0;
        for (const Arrival& arrival : c.arrivals) {
            if (const auto* move = std::get_if<MoveTo>(&arrival)) {
                queue.pointer_at({move->x, move->y});
            } else {
                queue.push(std::get<WindowInput>(arrival), time += 1.0);
            }
        }
        std::vector<std::string> frames;
        for (std::size_t i = 0; i < c.frames.size(); ++i) frames.push_back(describe(queue.take_frame()));
        EXPECT_EQ(frames, c.frames);
        EXPECT_TRUE(queue.empty());
    }
}

// The two clicks of a double-click made 250 ms apart by the display server's
// clock, the second read by a frame that took 500 ms, reach the GUI 250 ms
// apart; the clock the stamps run on wraps, and an unstamped event keeps the
// time it came.
TEST(InputQueue, StampedEventsAreTimedAsTheyWereMadeThoughReadLate) {
    for (const std::uint32_t first_stamp : {5'000u, 0xFFFF'FF00u}) {
        SCOPED_TRACE(fmt::format("first stamp {}", first_stamp));
        InputQueue queue;
        queue.pointer_at({5, 5});
        // An idle window reads the first click as it is made.
        queue.push(button(kLeft, true), 100.0, first_stamp);
        queue.push(button(kLeft, false), 100.125, first_stamp + 125u);
        EXPECT_EQ(describe(queue.take_frame()), "B0+ @5,5 t=100");
        EXPECT_EQ(describe(queue.take_frame()), "B0- @5,5");
        // The second click comes while a frame takes 500 ms.
        queue.push(button(kLeft, true), 100.5, first_stamp + 250u);
        queue.push(button(kLeft, false), 100.5, first_stamp + 375u);
        queue.push(key(kA, true), 100.5);
        queue.push(key(kA, false), 100.5);
        EXPECT_EQ(describe(queue.take_frame()), "B0+ @5,5 t=100.25");
        EXPECT_EQ(describe(queue.take_frame()), "B0- K65+ @5,5 t=100.5");
        EXPECT_EQ(describe(queue.take_frame()), "K65-");
    }
}

}  // namespace
}  // namespace narvo
