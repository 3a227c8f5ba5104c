/*
 * Gives the script engine its turn in a frame, after the transmit reports gathered since the last
 * turn are applied.
 */
#include "app/steps/script.hpp"

#include <utility>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "script/window_link.hpp"

namespace narvo {

void script_step(AnalyzerApp& app, WindowPort& window) {
    apply_script_timer_tx_events(app.scripts.workspace, std::exchange(app.scripts.timer_tx_reports, {}));
    auto host = app.script_host();
    // The same host is asked afterwards whether this step wants a repaint.
    step_script_runtime(app.scripts, *host);
    if (host->repaint_requested()) window.request_repaint();
}

}  // namespace narvo
