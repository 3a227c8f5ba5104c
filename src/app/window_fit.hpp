#pragma once

// Fitting the window's size and position to the screen: at least the
// smallest window the layout takes, at most the work area of the monitor it
// goes on, and wholly inside that area.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dock/state.hpp"

namespace narvo {

inline constexpr std::pair<float, float> kMinWindowSize{640.0f, 480.0f};

struct WindowPlacement {
    std::pair<float, float> size;                     // the inner area
    std::optional<std::pair<float, float>> position;  // the outer top-left corner
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// What the window system draws around the inner area.
struct FrameMargins {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// The work area the window goes on: of `work_areas` (the monitors', the
// primary first) the one holding the wanted outer corner, else the one
// holding `current` (where the window is now), else the first; none when no
// area is known.
std::optional<dock::Rect> work_area_for(const std::optional<std::pair<float, float>>& position,
                                        const std::vector<dock::Rect>& work_areas, std::optional<dock::Point> current);

// The placement fitted to the area (frame included); without an area only the
// minimum and the X11 coordinate range bound it.
WindowPlacement fit_window_to_work_area(WindowPlacement wanted, const std::optional<dock::Rect>& area, FrameMargins frame);

// The console lines for what the fit changed of a project's "window_size"
// and "window_position".
std::vector<std::string> window_fit_notes(const WindowPlacement& wanted, const WindowPlacement& fitted,
                                          const std::optional<dock::Rect>& area);

}  // namespace narvo
