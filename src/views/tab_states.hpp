#pragma once

// The window's states of the tabs: what each tab keeps between frames, the
// engines its drawing shows and edits, and what its project part collects and
// applies. The window record holds one; the list of tab kinds
// (views/tab_kinds.hpp) borrows it whole: read-only to collect a project,
// changeable to apply one and to fill in what a first drawing adds.

#include "app_builder/document.hpp"
#include "log_stream/tab_state.hpp"
#include "script/runtime.hpp"
#include "transmit/window_link.hpp"
#include "views/calibration/state.hpp"
#include "views/log_monitor/view.hpp"
#include "views/script/state.hpp"
#include "views/signal_graph/tabs.hpp"
#include "views/signal_tree/view.hpp"
#include "xcp/window_link.hpp"

namespace narvo {

struct TabStates {
    // --- Signal Graph tabs: per-instance state, signal colours, the series
    // store, requests (views/signal_graph/tabs.hpp); first, so that it outlives
    // the measurement engine of the window record, which extends the series
    // store as long as it runs
    SignalGraphs signal_graphs;

    // --- Transmit tabs, the TX worker and a tab's pending send (transmit/window_link.hpp)
    TransmitTabs transmit;

    // --- Log Stream tabs and their loaders (log_stream/driver.hpp; project key playback_states)
    LogStreamTabs log_stream;
    // --- The script workspace and its runtime (script/runtime.hpp)
    ScriptEngine scripts;
    // The Script tabs' shared view state and the sources each Signal Graph
    // instance plots besides its DBC signals (views/script/state.hpp).
    ScriptTabState script_tab;
    GraphSelectedSources graph_selected_sources;

    // --- XCP: the project's sessions (project key xcp_workspace), their
    // workers and what the window keeps of them (xcp/window_link.hpp); the
    // Calibration tab's own state (views/calibration/state.hpp)
    XcpEngine xcp;
    CalibrationState calibration;

    // --- App Builder: the one document every App Builder tab shows and the
    // runner runs (project key gui_app)
    GuiAppWorkspaceState gui_app = GuiAppWorkspaceState::make_default();

    // --- Log Monitor tabs, their shared summary and export scope
    LogMonitorTabs log_monitor;

    // --- Signal Tree tabs: their shared state and the Signal Graph lists they edit
    SignalTreeTabs signal_tree;
};

}  // namespace narvo
