#pragma once

// What the per-frame update sees of the native window: the viewport's input
// and the commands it sends. The GLFW window implements it; tests record it.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "app/dock/state.hpp"

namespace narvo {

struct IconImage;

struct ViewportInfo {
    bool close_requested = false;
    std::optional<dock::Rect> inner_rect;
    std::optional<dock::Rect> outer_rect;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    // The monitors' work areas (the screen less panels and docks), the primary first.
    std::vector<dock::Rect> work_areas;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;
    virtual ViewportInfo viewport() const = 0;
    virtual void cancel_close() = 0;
    virtual void close() = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_inner_size(float width, float height) = 0;
    virtual void set_outer_position(float x, float y) = 0;
    virtual void set_maximized(bool on) = 0;
    virtual void set_fullscreen(bool on) = 0;
    // The title-bar and task-bar icons; a window that cannot take icons ignores them.
    virtual void set_icons(const IconImage& /*big*/, const IconImage& /*small*/) {}
    // Asks for another frame now, or no later than after the delay; the
    // window otherwise sleeps until input arrives.
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // Asks for a frame that shows new data: at most one a display interval,
    // however often it is asked.
    virtual void request_repaint_for_new_data() = 0;
};

}  // namespace narvo
