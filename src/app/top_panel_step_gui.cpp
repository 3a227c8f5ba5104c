/*
 * Runs the top panel in the window's frame: gather the inputs, draw, then carry out the requests.
 * The floating windows are a separate step that works from app.top, where the panel's clicks set
 * their open flags.
 */
#include "app/top_panel_step.hpp"

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/top_panel.hpp"
#include "app/window_port.hpp"
#include "ui/dbc_popup/step.hpp"
#include "ui/hardware_inputs/step.hpp"

namespace narvo {

float top_panel_step(AnalyzerApp& app, WindowPort& window, float x, float y, float width) {
    TopPanelRequests requests;
    const float height = draw_top_panel(x, y, width, top_panel_inputs(app), requests);
    apply_top_panel_requests(app, requests, window);
    app.top.panel_height = height;
    return height;
}

void top_panel_windows_step(AnalyzerApp& app, WindowPort& window) {
    // Closes a window that was already open when measuring or an XCP session began; the check in
    // apply_top_panel_requests only stops new clicks.
    if (app.measurement_running || any_xcp_session_connected(app.xcp)) app.top.hardware_window_open = false;
    const HardwareInputsContext inputs{app.top, app.hardware_channels, app.protocol, app.buses, app.console_sink(),
                                       *app.measurement};
    if (hardware_inputs_step(inputs)) window.request_repaint_after(std::chrono::milliseconds(100));
    const auto open_dbc = dbc_popup_step(DbcPopupContext{app.top, app.measurement->store().seen_buses, app.buses, app.hardware_channels, app.dbc_editor.open});
    if (open_dbc) open_dbc_file_dialog(app.dialogs, *open_dbc);
}

}  // namespace narvo
