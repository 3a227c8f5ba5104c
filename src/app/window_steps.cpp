/*
 * Keeps the app's state and the native window in step. Geometry requests from the app are pending
 * values that std::exchange empties as they are sent, so each goes out a single time; the geometry
 * is then read back from a fresh viewport. Closing goes the other way: the window's request is
 * held back until the app has confirmed the exit, with exit_confirmed remembering that answer.
 */
#include "app/window_steps.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "app/window_fit.hpp"
#include "app/window_port.hpp"
#include "base/utf8.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

bool finite(float v) { return std::isfinite(v); }

// Each margin is the gap between an outer and an inner edge: an outer left edge at 100 and an
// inner one at 105 give a left margin of 5. Without both rectangles the margins count as zero.
FrameMargins frame_margins(const ViewportInfo& info) {
    if (!info.inner_rect || !info.outer_rect) return {};
    return {info.inner_rect->min.x - info.outer_rect->min.x, info.inner_rect->min.y - info.outer_rect->min.y,
            info.outer_rect->max.x - info.inner_rect->max.x, info.outer_rect->max.y - info.inner_rect->max.y};
}

// A project's size and position go to the window fitted to the work area they
// land on; what had to change is said on the console.
void apply_pending_placement(AnalyzerApp& app, WindowPort& window) {
    if (!app.pending_inner_size && !app.pending_outer_position) return;
    const ViewportInfo info = window.viewport();
    // A position alone is fitted with the current size, since how far the corner may go depends on
    // it.
    const WindowPlacement wanted{app.pending_inner_size.value_or(app.window_size), app.pending_outer_position};
    const auto now = info.inner_rect ? std::optional(info.inner_rect->min) : std::nullopt;
    const auto area = work_area_for(wanted.position, info.work_areas, now);
    WindowPlacement fitted = fit_window_to_work_area(wanted, area, frame_margins(info));
    // Only what the project asked for is applied and reported.
    if (!app.pending_inner_size) fitted.size = wanted.size;
    for (const std::string& line : window_fit_notes(wanted, fitted, area)) push_console_line(app, ConsoleLevel::Warning, line);
    if (std::exchange(app.pending_inner_size, std::nullopt)) {
        app.window_size = fitted.size;
        window.set_inner_size(fitted.size.first, fitted.size.second);
    }
    if (std::exchange(app.pending_outer_position, std::nullopt)) {
        app.window_position = fitted.position;
        window.set_outer_position(fitted.position->first, fitted.position->second);
    }
}

}  // namespace

std::string update_window_title(const std::optional<std::filesystem::path>& project_path) {
    std::string name;
    if (project_path) {
        std::string file = project_path->filename().string();
        const auto dot = file.rfind('.');
        // Only the last extension goes: "run.v2.nrvfg" becomes "run.v2". A leading dot starts no
        // extension, so ".nrvfg" stays whole.
        if (dot != std::string::npos && dot != 0) file.resize(dot);
        name = std::string(trim_unicode(utf8_lossy(file)));
    }
    if (name.empty()) name = "Untitled";
    return fmt::format("Narvo [ {} ]", name);
}

void handle_close_request(AnalyzerApp& app, WindowPort& window) {
    // An answer of the exit question (Exit, or a save that succeeded).
    if (std::exchange(app.project.close_requested, false)) {
        app.request_window_close(window);
        return;
    }
    if (!window.viewport().close_requested || app.exit_confirmed) return;
    // Cancelled first, so the window stays open on the paths that refuse or ask; the last path
    // closes it itself.
    window.cancel_close();
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "exit Narvo",
                                      file_operation_display_text(*app.active_file_operation)));
        app.exit_confirmation_open = false;
        return;
    }
    // Unsaved changes are asked about for every project, the demo included
    // (it offers Save As, since the demo file itself is never overwritten).
    if (project_has_unsaved_changes(app)) {
        open_exit_confirmation(app);
        return;
    }
    // Set before closing, so that a close request still seen in a later frame is let through
    // instead of being cancelled.
    app.exit_confirmed = true;
    window.close();
}

void sync_window_title(AnalyzerApp& app, WindowPort& window) {
    std::string title = update_window_title(app.project_path);
    if (title == app.window_title) return;
    window.set_title(title);
    app.window_title = std::move(title);
}

void sync_window_geometry(AnalyzerApp& app, WindowPort& window) {
    apply_pending_placement(app, window);
    if (const auto on = std::exchange(app.pending_maximized, std::nullopt)) window.set_maximized(*on);
    if (const auto on = std::exchange(app.pending_fullscreen, std::nullopt)) window.set_fullscreen(*on);

    const ViewportInfo info = window.viewport();
    if (info.maximized) app.window_maximized = *info.maximized;
    if (info.fullscreen) app.window_fullscreen = *info.fullscreen;
    // A maximised or fullscreen window does not overwrite the stored size and position, which keep
    // their earlier values.
    if (app.window_maximized || app.window_fullscreen) return;
    if (info.inner_rect) {
        const float w = info.inner_rect->width();
        const float h = info.inner_rect->height();
        // A reading below 320 x 240 or not finite is dropped and the earlier size stays.
        if (finite(w) && finite(h) && w >= 320.0f && h >= 240.0f) app.window_size = {w, h};
    }
    if (info.outer_rect || info.inner_rect) {
        // The outer corner comes first because set_outer_position takes that one; the inner corner
        // stands in when the outer rectangle is unknown.
        const dock::Point corner = info.outer_rect ? info.outer_rect->min : info.inner_rect->min;
        if (finite(corner.x) && finite(corner.y)) app.window_position = std::pair{corner.x, corner.y};
    }
}

}  // namespace narvo
