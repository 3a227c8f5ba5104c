#pragma once

// The window record's states of the tabs, borrowed as the list of tab kinds
// takes them (views/tab_kinds.hpp): changeable from a changeable record,
// read-only from a read-only one.

#include <concepts>
#include <type_traits>

#include "app/analyzer_app.hpp"
#include "views/tab_kinds.hpp"

namespace narvo {

template <typename App>
    requires std::same_as<std::remove_const_t<App>, AnalyzerApp>
BasicTabStates<std::is_const_v<App>> tab_states(App& app) {
    return {app.log_monitor, app.transmit,  app.log_stream,  app.scripts, app.script_tab, app.gui_app,
            app.signal_tree, app.signal_graphs, app.calibration, app.xcp, app.graph_selected_sources};
}

}  // namespace narvo
