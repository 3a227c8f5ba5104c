/*
 * Records plots into Dear ImGui draw lists, turning times and values into pixels through the
 * Transform that the caller passes in. The background and frame fills of draw_axes are opaque, so
 * it has to run before the series, bands and markers that should stay visible. draw_lines and
 * draw_crosshair clip to the frame, while the marker and band code tests or clamps its positions
 * instead. The one piece of state that outlives a call is the blend callback, stored by its setter
 * and read by draw_crosshair.
 */
#include "plot/draw_gui.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace narvo::plot {

namespace {

constexpr float kTickTextGap = 4.0F;
constexpr float kMinMajorLabelSpacing = 56.0F;
constexpr float kValueLabelGap = 2.0F;
constexpr float kLabelFontSize = 12.0F;

ImU32 gray(int level, int alpha = 255) { return IM_COL32(level, level, level, alpha); }

// An empty or reversed range fails as well, which keeps draw_axes from dividing by a zero span in
// screen_x and screen_y.
bool finite_range(Range r) { return std::isfinite(r.first) && std::isfinite(r.second) && r.first < r.second; }

// Null until set_premultiplied_blend_command stores one, and shared by all draw lists;
// draw_crosshair then keeps the renderer's current blending.
ImDrawCallback g_premultiplied_blend = nullptr;

}  // namespace

// The initialisers follow the field order of Colors. All fields have the same type, so reordering
// them there would swap colours without a compile error.
Colors plot_colors(bool dark) {
    if (dark) {
        return Colors{IM_COL32(20, 20, 20, 255), IM_COL32(12, 12, 12, 255), gray(90, 200), gray(55, 160), gray(230), gray(230),
                      gray(110)};
    }
    return Colors{IM_COL32(226, 230, 234, 255), IM_COL32(250, 250, 250, 255), gray(180, 220), gray(215, 200), gray(30), gray(0),
                  gray(150)};
}

Rect plot_frame_in(const Rect& outer, float value_axis_width, float time_axis_height) {
    Rect frame{outer.x0 + value_axis_width, outer.y0 + 4.0F, outer.x1 - 8.0F, outer.y1 - time_axis_height};
    // Axis strips larger than the outer rectangle would turn the frame inside out. With outer x
    // from 0 to 50 and a 60 wide value axis, x0 is 60 and x1 would be 42; it becomes 61, so later
    // divisions by the width stay defined.
    frame.x1 = std::max(frame.x1, frame.x0 + 1.0F);
    frame.y1 = std::max(frame.y1, frame.y0 + 1.0F);
    return frame;
}

void draw_axes(ImDrawList* draw, const Transform& transform, const Rect& outer, const AxesOptions& options) {
    const Colors colors = plot_colors(options.dark);
    const Rect& frame = transform.frame;
    draw->AddRectFilled(ImVec2(outer.x0, outer.y0), ImVec2(outer.x1, outer.y1), colors.background);
    draw->AddRectFilled(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1, frame.y1), colors.frame_fill);
    const float font = ImGui::GetFontSize();

    // Time grid: three spacings, labels on the largest.
    const Range x = transform.bounds.x;
    if (finite_range(x)) {
        // The state given to the spacer is passed on to format_time_tick, so the spacing has to be
        // chosen before any label is formatted.
        TimeAxisLabelState state;
        const TimeGridSpacing spacing = time_axis_grid_spacer(state, frame.width(), x.first, x.second);
        const auto marks = grid_marks(x.first, x.second, {spacing.step, spacing.half, spacing.tenth});
        // The average gap between all marks, times five, estimates the distance between labels. At
        // 1000 wide, 80 marks give 62.5 and halves get labels; 100 marks give 50 and they do not.
        // The lower bound of 1 covers an empty mark list.
        const bool label_halves = frame.width() / static_cast<float>(std::max<std::size_t>(marks.size(), 1)) * 5.0F >=
                                  kMinMajorLabelSpacing;
        for (const GridMark& mark : marks) {
            const float sx = transform.screen_x(mark.position);
            // This is an exact comparison of doubles, so it relies on marks carrying the very
            // spacing value that was passed to grid_marks.
            const bool major = mark.spacing == spacing.step;
            const bool half = mark.spacing == spacing.half;
            // The finest lines go once marks average less than 4 apart, as with 200 marks in a 600
            // wide frame, where they would blur into a grey area.
            if (mark.spacing == spacing.tenth && frame.width() / static_cast<float>(marks.size()) < 4.0F) continue;
            draw->AddLine(ImVec2(sx, frame.y0), ImVec2(sx, frame.y1), major || half ? colors.grid_major : colors.grid_minor);
            if (options.time_labels && (major || (half && label_halves))) {
                const std::string text = format_time_tick(state, mark.position);
                const ImVec2 size = ImGui::CalcTextSize(text.c_str());
                draw->AddText(ImVec2(sx - size.x / 2.0F, frame.y1 + kTickTextGap), colors.text, text.c_str());
            }
        }
        if (options.time_labels) {
            const std::string title = time_axis_title(std::abs(x.second - x.first));
            const ImVec2 size = ImGui::CalcTextSize(title.c_str());
            draw->AddText(ImVec2((frame.x0 + frame.x1 - size.x) / 2.0F, frame.y1 + kTickTextGap + font + 2.0F), colors.text,
                          title.c_str());
        }
    }

    // Value grid and ticks: a short plot gets fewer, so that its labels stand
    // at least a label's height and a gap apart.
    const Range y = transform.bounds.y;
    if (finite_range(y) && options.value_ticks != nullptr) {
        // With a 13 high font and a frame 60 high, 60 / 15 leaves room for 4 labels, which then
        // overrides a larger max_value_ticks. At least one is requested even when the frame is
        // lower than a label.
        const int fitting = std::max(1, static_cast<int>(frame.height() / (font + kValueLabelGap)));
        const double step = nice_value_step(y.second - y.first, std::min(options.max_value_ticks, fitting));
        const auto marks = grid_marks(y.first, y.second, {step}, 200);
        for (const GridMark& mark : marks) {
            const float sy = transform.screen_y(mark.position);
            draw->AddLine(ImVec2(frame.x0, sy), ImVec2(frame.x1, sy), colors.grid_major);
            const std::string text = (*options.value_ticks)(mark.position, step);
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            // Right-aligned: the text ends one gap left of the frame and is centred on its grid
            // line.
            draw->AddText(ImVec2(frame.x0 - size.x - kTickTextGap, sy - size.y / 2.0F), colors.text, text.c_str());
        }
    }
    // Drawn last so that grid lines on the frame's edge do not cover the border.
    draw->AddRect(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1, frame.y1), colors.border);
}

void draw_lines(ImDrawList* draw, const Transform& transform, std::span<const Line> lines) {
    const Rect& frame = transform.frame;
    draw->PushClipRect(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1, frame.y1), true);
    // Screen points of the current unbroken stretch; the buffer is reused from line to line to
    // save allocations.
    std::vector<ImVec2> run;
    for (const Line& line : lines) {
        run.clear();
        run.reserve(std::min<std::size_t>(line.points.size(), 4 * static_cast<std::size_t>(frame.width() + 2.0F)));
        // Samples that share a pixel column add at most their first, lowest,
        // highest and last point: the drawn line looks the same with fewer vertices.
        struct Column {
            float x = 0.0F;
            ImVec2 first, low, high, last;
            // Zero marks the column as empty, and the other fields mean nothing until a sample
            // fills them.
            int count = 0;
        } column;
        // Moves the pending column into the run, skipping a point equal to the one before it.
        // Samples at y 10, 30 and 20, from left to right, have the first as the highest too, so
        // three vertices come out: 10, 30, 20.
        const auto flush_column = [&] {
            if (column.count == 0) return;
            run.push_back(column.first);
            if (column.count > 1) {
                // The extremes go out in order of x, so that the polyline does not run backwards
                // inside the column.
                const bool low_first = column.low.x <= column.high.x;
                const ImVec2 a = low_first ? column.low : column.high;
                const ImVec2 b = low_first ? column.high : column.low;
                for (const ImVec2& p : {a, b, column.last}) {
                    if (p.x != run.back().x || p.y != run.back().y) run.push_back(p);
                }
            }
            column.count = 0;
        };
        // Ends a stretch: takes in the pending column, draws what was collected and empties the
        // run. Without the flush_column call first, the last pixel column would be missing or turn
        // up in the next stretch.
        const auto flush = [&] {
            flush_column();
            if (run.size() >= 2) {
                draw->AddPolyline(run.data(), static_cast<int>(run.size()), line.color, ImDrawFlags_None, line.width);
            }
            if (line.markers) {
                for (const ImVec2& p : run) draw->AddCircleFilled(p, line.marker_radius, line.color, 8);
            } else if (run.size() == 1) {
                draw->AddCircleFilled(run[0], line.width + 0.8F, line.color, 8);  // a lone sample stays visible
            }
            run.clear();
        };
        for (const Point& p : line.points) {
            // Drawing here and starting afresh is what leaves the gap in the line.
            if (std::isnan(p.second)) {
                flush();
                continue;
            }
            const double v = line.normalized_over ? normalize(p.second, *line.normalized_over) : p.second;
            const ImVec2 s(transform.screen_x(p.first), transform.screen_y(v));
            // Unlike a NaN value, a position that is not finite is only skipped, so its neighbours
            // are joined across it. A zero span in the bounds ends up here too.
            if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
            // With markers each sample needs its own dot, so the points bypass the column
            // reduction and the column stays empty.
            if (line.markers) {
                run.push_back(s);
                continue;
            }
            const float x = std::floor(s.x);
            if (column.count > 0 && x != column.x) flush_column();
            if (column.count == 0) {
                // The first sample of a column is its first, lowest, highest and last point at
                // once.
                column = Column{x, s, s, s, s, 1};
                continue;
            }
            // y grows downwards: the lowest value is the largest y.
            if (s.y > column.low.y) column.low = s;
            if (s.y < column.high.y) column.high = s;
            column.last = s;
            ++column.count;
        }
        flush();
    }
    draw->PopClipRect();
}

// Nothing is drawn for a time outside the frame, though its edges still count as inside.
// draw_range_band relies on this to drop the line of an end that is out of view.
void draw_time_marker(ImDrawList* draw, const Transform& transform, double t, ImU32 color, float width,
                      std::string_view name) {
    const Rect& frame = transform.frame;
    const float sx = transform.screen_x(t);
    if (!std::isfinite(sx) || sx < frame.x0 || sx > frame.x1) return;
    draw->AddLine(ImVec2(sx, frame.y0), ImVec2(sx, frame.y1), color, width);
    if (!name.empty()) draw->AddText(ImVec2(sx + 3.0F, frame.y0 + 2.0F), color, name.data(), name.data() + name.size());
}

void draw_range_band(ImDrawList* draw, const Transform& transform, double start, double end) {
    if (std::isnan(start) || std::isnan(end) || start == end) return;
    const double low = std::min(start, end);
    const double high = std::max(start, end);
    const Rect& frame = transform.frame;
    // Clamping keeps the visible part of a band. With times 0 to 10 across x 100 to 600, a band
    // from 8 to 15 fills 500 to 600 and only its start line is drawn.
    const float x0 = std::clamp(transform.screen_x(low), frame.x0, frame.x1);
    const float x1 = std::clamp(transform.screen_x(high), frame.x0, frame.x1);
    // A band wholly to one side has both ends clamped to the same edge, so no fill is drawn.
    if (x1 > x0) {
        draw->AddRectFilled(ImVec2(x0, frame.y0), ImVec2(x1, frame.y1), IM_COL32(80, 190, 255, 74));
        draw->AddRect(ImVec2(x0, frame.y0), ImVec2(x1, frame.y1), IM_COL32(55, 165, 235, 145), 0.0F, 0, 0.8F);
    }
    const ImU32 line = IM_COL32(55, 165, 235, 255);
    draw_time_marker(draw, transform, low, line, 1.7F, "Range Start");
    draw_time_marker(draw, transform, high, line, 1.7F, "Range End");
}

void set_premultiplied_blend_command(ImDrawCallback command) { g_premultiplied_blend = command; }

// The callbacks are recorded as draw commands and run at render time, so the lines must be added
// between the blend callback and the reset.
void draw_crosshair(ImDrawList* draw, const Rect& frame, ImVec2 at, ImU32 premultiplied) {
    if (!frame.contains(at.x, at.y)) return;
    draw->PushClipRect(ImVec2(frame.x0, frame.y0), ImVec2(frame.x1, frame.y1), true);
    const ImDrawCallback blend = g_premultiplied_blend;
    if (blend != nullptr) draw->AddCallback(blend, nullptr);
    // Marks where the new vertices begin, so that the loop below leaves earlier geometry alone. An
    // index also survives a reallocation of the buffer.
    const int first = draw->VtxBuffer.Size;
    draw->AddLine(ImVec2(frame.x0, at.y), ImVec2(frame.x1, at.y), premultiplied, 1.35F);
    draw->AddLine(ImVec2(at.x, frame.y0), ImVec2(at.x, frame.y1), premultiplied, 1.35F);
    if (blend != nullptr) {
        // The lines' soft edges lower the alpha alone; premultiplied, the colour goes down with it.
        const unsigned alpha = (premultiplied >> IM_COL32_A_SHIFT) & 0xFFU;
        // The test for alpha above zero guards the division in `scaled`.
        for (int i = first; i < draw->VtxBuffer.Size && alpha > 0; ++i) {
            ImU32& col = draw->VtxBuffer[i].col;
            const unsigned a = (col >> IM_COL32_A_SHIFT) & 0xFFU;
            if (a == alpha) continue;
            // With a full alpha of 200, a red of 100 at a vertex of alpha 50 becomes 100 x 50 /
            // 200 = 25.
            const auto scaled = [&](unsigned shift) { return (((col >> shift) & 0xFFU) * a / alpha) << shift; };
            col = scaled(IM_COL32_R_SHIFT) | scaled(IM_COL32_G_SHIFT) | scaled(IM_COL32_B_SHIFT) | (a << IM_COL32_A_SHIFT);
        }
        // Returns the renderer to its usual state; otherwise whatever is drawn next would be
        // blended as premultiplied too.
        draw->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    draw->PopClipRect();
}

void draw_label_box(ImDrawList* draw, const Rect& frame, ImVec2 at, std::string_view text, bool dark) {
    if (text.empty()) return;
    ImFont* font = ImGui::GetFont();
    const ImVec2 size = font->CalcTextSizeA(kLabelFontSize, FLT_MAX, 320.0F, text.data(), text.data() + text.size());
    // Twice the text's inset of 7 and 5 used below.
    const ImVec2 box(size.x + 14.0F, size.y + 10.0F);
    float x = at.x + 12.0F;
    float y = at.y + 12.0F;
    // A box that would cross the edge flips to the other side of the pointer. With the frame
    // ending at 600, the pointer at 560 and a box 114 wide, x goes from 572 to 434.
    if (x + box.x > frame.x1) x = at.x - 12.0F - box.x;
    if (y + box.y > frame.y1) y = at.y - 12.0F - box.y;
    // The flipped box may cross the opposite edge, hence the clamp. The inner max keeps its bounds
    // in order when the box is wider than the frame, which then starts at the left edge.
    x = std::clamp(x, frame.x0, std::max(frame.x0, frame.x1 - box.x));
    y = std::clamp(y, frame.y0, std::max(frame.y0, frame.y1 - box.y));
    const ImVec2 p0(x, y);
    const ImVec2 p1(x + box.x, y + box.y);
    // Filled on a dark background only: on a light one the plot shows through.
    if (dark) draw->AddRectFilled(p0, p1, IM_COL32(28, 31, 36, 170), 4.0F);
    draw->AddRect(p0, p1, IM_COL32(120, 120, 120, 255), 4.0F, 0, 1.0F);
    // Font size and wrap width must match the measuring call above, or the text would not fit its
    // box.
    draw->AddText(font, kLabelFontSize, ImVec2(x + 7.0F, y + 5.0F), dark ? IM_COL32_WHITE : IM_COL32(0, 0, 0, 190),
                  text.data(), text.data() + text.size(), 320.0F);
}

// The order matters: the smaller coloured dot leaves a white ring 1.4 wide.
void draw_snap_mark(ImDrawList* draw, ImVec2 at, ImU32 color) {
    draw->AddCircleFilled(at, 4.5F, IM_COL32_WHITE, 12);
    draw->AddCircleFilled(at, 3.1F, color, 12);
}

void draw_upward_text(ImDrawList* draw, float size, ImVec2 start, ImU32 color, std::string_view text) {
    // Laid out from the whole pixel at `start`, as the font draws it, and turned about that point.
    start = ImVec2(std::floor(start.x), std::floor(start.y));
    const int first = draw->VtxBuffer.Size;
    draw->AddText(ImGui::GetFont(), size, start, color, text.data(), text.data() + text.size());
    for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        ImVec2& at = draw->VtxBuffer[i].pos;
        const ImVec2 d(at.x - start.x, at.y - start.y);
        // A quarter turn anticlockwise on screen, where y grows downwards: a corner 10 right of
        // and 3 below the start moves to 3 right of and 10 above it.
        at = ImVec2(start.x + d.y, start.y - d.x);
    }
}

// A hint larger than the area sticks out equally on both sides.
void draw_centred_hint(ImDrawList* draw, const Rect& area, ImU32 color, const char* hint) {
    const ImVec2 size = ImGui::CalcTextSize(hint);
    draw->AddText(ImVec2(area.x0 + (area.width() - size.x) / 2.0F, area.y0 + (area.height() - size.y) / 2.0F), color, hint);
}

}  // namespace narvo::plot
