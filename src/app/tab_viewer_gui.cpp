#include "app/tab_viewer.hpp"

#include <string>

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/signal_graph_tab.hpp"
#include "views/console/view.hpp"

namespace narvo {
namespace {

void console_body(AppTabViewer& viewer) {
    AnalyzerApp& app = viewer.app;
    // The level filter lives in the GUI's temporary memory of this tab's area.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID filter_key = ImGui::GetID("console_level_filter");
    auto filter = static_cast<ConsoleFilter>(storage->GetInt(filter_key, static_cast<int>(ConsoleFilter::All)));
    bound_console_for_view(app);
    console_view(app.console_lines, app.seen_console_lines, filter, app.console_max_lines, app.ui_tuning.transmit);
    storage->SetInt(filter_key, static_cast<int>(filter));
}

}  // namespace

void AppTabViewer::ui(const TabId& tab, const dock::Rect& area) {
    const std::string id = format_tab_id(tab);
    ImGui::SetCursorScreenPos(ImVec2(area.min.x, area.min.y));
    ImGui::BeginChild(id.c_str(), ImVec2(area.width(), area.height()), false);
    switch (tab.kind) {
        case TabKind::Console: console_body(*this); break;
        case TabKind::SignalGraph: signal_graph_tab_body(app, tab.instance); break;
        // The other kinds' bodies hook in here as their views are built.
        case TabKind::LogView:
        case TabKind::Transmit:
        case TabKind::Playback:
        case TabKind::Script:
        case TabKind::AppBuilder:
        case TabKind::AiAssistant:
        case TabKind::SignalView:
        case TabKind::Calibration: break;
    }
    ImGui::EndChild();
}

}  // namespace narvo
