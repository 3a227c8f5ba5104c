#pragma once

// The picture the window last presented, held as the GUI's draw data: a frame
// whose draw data is the same, byte for byte, would draw the same pixels, so
// the window need not draw and swap it again.

#include <cstddef>
#include <vector>

struct ImDrawData;
struct ImVec4;

namespace narvo {

class PresentedFrame {
public:
    // Whether `draw_data` cleared with `clear` draws a picture other than the
    // one last presented; when it does, it becomes the one presented.
    bool changes(const ImDrawData& draw_data, const ImVec4& clear);
    // What the window shows no longer follows from the last draw data (an
    // exposed window, a new font texture): the next frame is drawn whatever it holds.
    void forget() { known_ = false; }

private:
    std::vector<std::byte> last_;
    std::vector<std::byte> next_;
    bool known_ = false;
};

}  // namespace narvo
