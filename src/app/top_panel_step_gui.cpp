#include "app/top_panel_step.hpp"

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/top_panel.hpp"
#include "app/window_port.hpp"
#include "ui/dbc_popup/bus_popup.hpp"
#include "ui/hardware_inputs/window.hpp"

namespace narvo {

float top_panel_step(AnalyzerApp& app, WindowPort& window, float x, float y, float width) {
    TopPanelRequests requests;
    const float height = draw_top_panel(x, y, width, top_panel_inputs(app), requests);
    apply_top_panel_requests(app, requests, window);
    app.top.panel_height = height;
    return height;
}

void top_panel_windows_step(AnalyzerApp& app, WindowPort& window) {
    auto& top = app.top;
    if (app.measurement_running) top.hardware_window_open = false;
    if (top.hardware_window_open && top.hardware_button_rect) {
        poll_device_discovery(app, window);
        const ScreenRect& button = *top.hardware_button_rect;
        const auto frame = show_hardware_inputs_window(button.x1, button.y1, button.x0, button.y0, app.hardware_channels,
                                                       app.buses.aliases(), discovery_view(app), top.bit_timing);
        if (frame.open_url) open_in_browser(app, *frame.open_url, "Failed to open the download page: {}");
        apply_hardware_window_requests(app, frame.requests, frame.pressed_outside);
    }
    if (top.dbc_popup_open && top.dbc_button_rect) {
        const ScreenRect& button = *top.dbc_button_rect;
        DbcPopupRequests requests;
        draw_dbc_bus_popup(DbcPopupRect{button.x0, button.y0, button.x1, button.y1}, dbc_popup_rows(app), top.bus_to_add, requests);
        apply_dbc_popup_requests(app, requests);
    }
}

}  // namespace narvo
