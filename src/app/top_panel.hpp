#pragma once

// The window's side of the top panel: the panel's inputs taken from the
// window record, the requests it returns carried out, the updater's events
// applied, and device discovery for the Hardware Inputs window.

#include "ui/dbc_popup/bus_popup.hpp"
#include "ui/hardware_inputs/inputs_table.hpp"
#include "ui/top_panel/panel.hpp"

namespace narvo {

class AnalyzerApp;
class WindowPort;

// What the panel draws this frame.
TopPanelInputs top_panel_inputs(const AnalyzerApp& app);
// Carries out this frame's clicks.
void apply_top_panel_requests(AnalyzerApp& app, const TopPanelRequests& requests, WindowPort& window);

// Starts an update check: a new channel, status Checking, the check thread.
void start_update_check(AnalyzerApp& app);
// Applies at most one updater event per frame and keeps frames coming while a worker runs.
void poll_update_events(AnalyzerApp& app, WindowPort& window);
// The install button: refused during a file operation; otherwise verifies and
// starts the installer. True when it started (the caller ends the program).
bool restart_and_install_update(AnalyzerApp& app);

// Device discovery of the Hardware Inputs window, polled before it is drawn.
void poll_device_discovery(AnalyzerApp& app, WindowPort& window);
void spawn_device_discovery(AnalyzerApp& app);
DiscoveryView discovery_view(const AnalyzerApp& app);
// After the window is drawn: refresh, duplicate, remove, aliases, single-hardware fields, closing.
void apply_hardware_window_requests(AnalyzerApp& app, const HardwareWindowRequests& requests, bool pressed_outside);

// The DBC/Bus popup's rows and the requests it returns.
std::vector<DbcPopupRow> dbc_popup_rows(const AnalyzerApp& app);
void apply_dbc_popup_requests(AnalyzerApp& app, const DbcPopupRequests& requests);
// Loads a DBC into a bus and reports on the console; caches decoded with the old database are emptied.
void load_dbc_into_bus(AnalyzerApp& app, const std::string& path, BusNumber bus);

// Opens an address in the user's browser (xdg-open); a failure is a console warning.
void open_in_browser(AnalyzerApp& app, const std::string& url, std::string_view failure_format);

}  // namespace narvo
