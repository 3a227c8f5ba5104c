#pragma once

// What a press on a canvas took hold of, kept in the toolkit's storage of the
// canvas's scroll area from the press to the release (drawing code).

#include <cstdint>

namespace narvo {

enum class GuiCanvasGrip : std::uint8_t { None, Body, Resize, Marquee };

struct GuiCanvasDrag {
    GuiCanvasGrip grip = GuiCanvasGrip::None;
    std::uint64_t id = 0;
};

// The drag of the current window's canvas.
GuiCanvasDrag load_canvas_drag();
void store_canvas_drag(const GuiCanvasDrag& drag);

}  // namespace narvo
