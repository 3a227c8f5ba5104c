#pragma once

// The window's side of the top panel: the panel's inputs taken from the
// window record, the requests it returns carried out, and the DBC/Bus popup's
// file dialog.

#include <span>

#include "ui/dbc_popup/bus_popup.hpp"
#include "ui/top_panel/panel.hpp"
#include "views/tab.hpp"

namespace narvo {

class AnalyzerApp;
class ModalDialogs;
class WindowPort;

// The View menu: a button per tab kind, in the order of their places in the
// list of tab kinds; a separator before an entry starts a group.
struct ViewMenuEntry {
    TabKind kind;
    bool separator_before = false;
};
std::span<const ViewMenuEntry> view_menu_entries();

// What the panel draws this frame.
TopPanelInputs top_panel_inputs(const AnalyzerApp& app);
// Carries out this frame's clicks.
void apply_top_panel_requests(AnalyzerApp& app, const TopPanelRequests& requests, WindowPort& window);

// "Restart and install update": refused during a file operation; unsaved
// changes are asked about as closing the window asks (Cancel cancels the
// install), then install_update_and_close runs: a live recording is finished,
// the installer starts and the window closes. An installer that cannot start
// leaves the window open with "Failed to run installer: {}".
void request_update_install(AnalyzerApp& app);
void install_update_and_close(AnalyzerApp& app);

// The DBC/Bus popup's requests: its edits, and the file dialog for "Open".
void apply_dbc_popup_requests(AnalyzerApp& app, const DbcPopupRequests& requests);
// Asks for a DBC file and loads it into the bus.
void open_dbc_file_dialog(ModalDialogs& dialogs, BusNumber bus);

}  // namespace narvo
