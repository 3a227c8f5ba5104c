#pragma once

// Windows without a display for tests that run the window's steps: every
// command to the window is ignored. `NullWindow` counts the repaints asked of
// it, keeping the soonest; `WindowWithoutDisplay<ScheduledWindowPort>` takes
// them into its repaint schedule as the window's frame loop does.

#include <chrono>
#include <optional>
#include <utility>
#include <string_view>

#include "app/window_port.hpp"

namespace narvo {

template <typename Port>
class WindowWithoutDisplay : public Port {
public:
    using Port::Port;
    ViewportInfo viewport() const override { return {}; }
    void cancel_close() override {}
    void close() override {}
    void set_title(std::string_view) override {}
    void set_inner_size(float, float) override {}
    void set_outer_position(float, float) override {}
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
};

class NullWindow : public WindowWithoutDisplay<WindowPort> {
public:
    void request_repaint() override { ask(std::chrono::milliseconds(0)); }
    void request_repaint_after(std::chrono::milliseconds after) override { ask(after); }
    void request_repaint_for_new_data() override { ask(std::chrono::milliseconds(0)); }
    // The soonest repaint asked since the last call: when an idle window draws its next frame.
    std::optional<std::chrono::milliseconds> take_soonest() { return std::exchange(soonest, std::nullopt); }
    int repaints = 0;
    std::optional<std::chrono::milliseconds> soonest;

private:
    void ask(std::chrono::milliseconds after) {
        ++repaints;
        if (!soonest || after < *soonest) soonest = after;
    }
};

}  // namespace narvo
