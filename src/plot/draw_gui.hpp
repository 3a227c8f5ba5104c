#pragma once

// The plot widget's drawing on Dear ImGui draw lists: background and grid,
// time and value ticks, series lines with optional sample markers, vertical
// marker lines, range bands, the hover crosshair and label boxes. Every view
// that plots draws through these; the maths lives in plot/axis.hpp,
// plot/reduce.hpp and plot/view.hpp.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "plot/axis.hpp"
#include "plot/view.hpp"

namespace narvo::plot {

struct Colors {
    ImU32 background;
    ImU32 frame_fill;
    ImU32 grid_major;
    ImU32 grid_minor;
    ImU32 text;   // tick texts and the time axis title
    ImU32 title;  // the value axis title
    ImU32 border;
};
Colors plot_colors(bool dark);

// Where the frame of a plot goes inside its outer rectangle: the value axis
// strip on the left, the time axis strip below.
Rect plot_frame_in(const Rect& outer, float value_axis_width, float time_axis_height);

using ValueTickText = std::function<std::string(double position, double step)>;

struct AxesOptions {
    bool dark = false;
    bool time_labels = true;      // tick texts and the "Time [unit]" title below the frame
    const ValueTickText* value_ticks = nullptr;  // none: no value ticks
    int max_value_ticks = 6;
};
// Fills the background of the outer rectangle and the frame and draws the
// grid and tick texts of both axes.
void draw_axes(ImDrawList* draw, const Transform& transform, const Rect& outer, const AxesOptions& options);

struct Line {
    std::span<const Point> points;  // time-sorted; NaN values break the line
    ImU32 color = IM_COL32_WHITE;
    float width = 1.2F;
    bool markers = false;
    float marker_radius = 2.0F;
    std::optional<Range> normalized_over;  // draw values mapped into 0..1 over this range
};
// Draws the lines clipped to the frame.
void draw_lines(ImDrawList* draw, const Transform& transform, std::span<const Line> lines);

// A vertical line across the frame at time `t` with its name at the top.
void draw_time_marker(ImDrawList* draw, const Transform& transform, double t, ImU32 color, float width,
                      std::string_view name);
// The time range [start, end] (either order) highlighted across the frame's
// height, with the lines "Range Start" and "Range End" at its ends; nothing
// when an end is not a number or both are equal.
void draw_range_band(ImDrawList* draw, const Transform& transform, double start, double end);
// The draw command after which the renderer blends premultiplied colours
// until its state is reset: the window's renderer sets it; headless there is none.
void set_premultiplied_blend_command(ImDrawCallback command);
// Horizontal and vertical lines through the pointer in the premultiplied
// `color`, inside the frame only (blended as a straight colour where the
// renderer has no premultiplied blend).
void draw_crosshair(ImDrawList* draw, const Rect& frame, ImVec2 at, ImU32 premultiplied);
// A framed text box beside `at`, kept inside the frame, its text at size 12
// wrapped at 320 points; filled on a dark background only.
void draw_label_box(ImDrawList* draw, const Rect& frame, ImVec2 at, std::string_view text, bool dark);
// A white dot with the series colour on top, at a snapped sample.
void draw_snap_mark(ImDrawList* draw, ImVec2 at, ImU32 color);
// Text at font size `size` turned by -90 degrees, reading upwards from
// `start`: the glyphs' tops face left and the line runs up the screen.
void draw_upward_text(ImDrawList* draw, float size, ImVec2 start, ImU32 color, std::string_view text);
// A one-line hint centred in `area`, shown where there is nothing to draw.
void draw_centred_hint(ImDrawList* draw, const Rect& area, ImU32 color, const char* hint);

}  // namespace narvo::plot
