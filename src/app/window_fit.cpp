/*
 * Fits a wanted window placement to a monitor by plain arithmetic on the values passed in, without
 * touching the window. A caller first picks the area with work_area_for, passes it to
 * fit_window_to_work_area, and hands both placements to window_fit_notes to word the differences.
 * The size is settled before the position, because how far right or down the corner may go depends
 * on the fitted size.
 */
#include "app/window_fit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "project/value_limits.hpp"

namespace narvo {
namespace {

// X11 places and sizes windows in 16-bit coordinates.
constexpr float kLargestCoordinate = 32767.0f;

// The pointer returned points into `areas` and lasts only as long as that vector is left alone; it
// is null without a point or when no area holds it.
const dock::Rect* area_holding(const std::vector<dock::Rect>& areas, std::optional<dock::Point> point) {
    if (!point) return nullptr;
    const auto found = std::ranges::find_if(areas, [&](const dock::Rect& area) { return area.contains(*point); });
    return found == areas.end() ? nullptr : &*found;
}

// `low` wins over `high` when the range is empty.
float bounded(float value, float low, float high) { return std::max(low, std::min(value, high)); }

std::string pair_text(std::pair<float, float> value) { return fmt::format("[{:.0f}, {:.0f}]", value.first, value.second); }

}  // namespace

std::optional<dock::Rect> work_area_for(const std::optional<std::pair<float, float>>& position,
                                        const std::vector<dock::Rect>& work_areas, std::optional<dock::Point> current) {
    const auto corner = position ? std::optional(dock::Point{position->first, position->second}) : std::nullopt;
    if (const dock::Rect* area = area_holding(work_areas, corner)) return *area;
    if (const dock::Rect* area = area_holding(work_areas, current)) return *area;
    if (!work_areas.empty()) return work_areas.front();
    return std::nullopt;
}

WindowPlacement fit_window_to_work_area(WindowPlacement wanted, const std::optional<dock::Rect>& area, FrameMargins frame) {
    const dock::Rect bounds =
        area.value_or(dock::Rect{{-kLargestCoordinate, -kLargestCoordinate}, {kLargestCoordinate, kLargestCoordinate}});
    const float frame_width = frame.left + frame.right;
    const float frame_height = frame.top + frame.bottom;
    WindowPlacement fitted = wanted;
    // The area has to hold the frame as well: with 1920 across and 10 of frame, a wanted 2500
    // becomes 1910. An area too narrow for the minimum still gives 640.
    fitted.size.first =
        bounded(wanted.size.first, kMinWindowSize.first, std::min(bounds.width() - frame_width, kLargestCoordinate));
    fitted.size.second =
        bounded(wanted.size.second, kMinWindowSize.second, std::min(bounds.height() - frame_height, kLargestCoordinate));
    if (wanted.position) {
        // The corner stops where the outer right edge meets the area's: in 0 to 1920, a window
        // 1000 wide with 10 of frame is moved from 1500 to 910. When the window is larger than the
        // area, the lower bound wins and it starts at the area's left edge.
        fitted.position->first = bounded(wanted.position->first, bounds.min.x, bounds.max.x - fitted.size.first - frame_width);
        fitted.position->second =
            bounded(wanted.position->second, bounds.min.y, bounds.max.y - fitted.size.second - frame_height);
    }
    return fitted;
}

std::vector<std::string> window_fit_notes(const WindowPlacement& wanted, const WindowPlacement& fitted,
                                          const std::optional<dock::Rect>& area) {
    std::vector<std::string> lines;
    // A size within the bounds passes through the fit unchanged, so an exact comparison is enough.
    if (fitted.size != wanted.size) {
        const std::string largest = area ? fmt::format("the work area's {:.0f} x {:.0f}", area->width(), area->height())
                                         : fmt::format("{:.0f} x {:.0f}", kLargestCoordinate, kLargestCoordinate);
        lines.push_back(project_value_clamped_text(
            "window_size", pair_text(wanted.size),
            fmt::format("{:.0f} x {:.0f} up to {}", kMinWindowSize.first, kMinWindowSize.second, largest), pair_text(fitted.size)));
    }
    if (wanted.position && fitted.position != wanted.position) {
        const std::string within = area ? fmt::format("the work area from {:.0f}, {:.0f} to {:.0f}, {:.0f}", area->min.x,
                                                      area->min.y, area->max.x, area->max.y)
                                        : std::string("the screen");
        lines.push_back(project_value_clamped_text("window_position", pair_text(*wanted.position), "the window inside " + within,
                                                   pair_text(*fitted.position)));
    }
    return lines;
}

}  // namespace narvo
