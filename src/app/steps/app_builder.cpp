#include "app/steps/app_builder.hpp"

#include <chrono>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "app_builder/window_link.hpp"

namespace narvo {

namespace {

// How soon an idle window draws again while a timer runs.
constexpr auto kTimerRepaint = std::chrono::milliseconds(25);

}  // namespace

void app_builder_step(AnalyzerApp& app, WindowPort& window) {
    step_gui_app(app.gui_app, app.gui_app_driver, *app.gui_app_host());
    // A running timer is due while nothing else moves the window.
    if (!app.gui_app.timer_next_due.empty()) window.request_repaint_after(kTimerRepaint);
}

}  // namespace narvo
