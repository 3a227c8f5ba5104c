#pragma once

// A window that ignores every command and counts the repaints asked of it,
// for tests that run the window's steps without a display.

#include <chrono>
#include <string_view>

#include "app/window_port.hpp"

namespace narvo {

class NullWindow : public WindowPort {
public:
    ViewportInfo viewport() const override { return {}; }
    void cancel_close() override {}
    void close() override {}
    void set_title(std::string_view) override {}
    void set_inner_size(float, float) override {}
    void set_outer_position(float, float) override {}
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::milliseconds) override { ++repaints; }
    void request_repaint_for_new_data() override { ++repaints; }
    int repaints = 0;
};

}  // namespace narvo
