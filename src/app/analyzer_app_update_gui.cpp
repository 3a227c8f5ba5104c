#include "app/analyzer_app.hpp"

#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/calibration.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/dock/area_gui.hpp"
#include "app/engine_steps.hpp"
#include "app/file_export.hpp"
#include "app/gui_app_consent.hpp"
#include "app/host_window.hpp"
#include "app/signal_graph.hpp"
#include "app/log_loading.hpp"
#include "app/log_stream.hpp"
#include "app/measurement.hpp"
#include "app/popup_dismissal.hpp"
#include "app/recovered_log_notice_gui.hpp"
#include "app/tab_viewer.hpp"
#include "app/command.hpp"
#include "app/dbc_editor_step.hpp"
#include "app/top_panel.hpp"
#include "app/top_panel_step.hpp"
#include "ui/top_panel/updater.hpp"
#include "app/ai.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"
#include "app/workspaces_bar_gui.hpp"

namespace narvo {

// One GUI frame, in a fixed order: progress expiry and window keeping first,
// then workers' messages, the modal windows, the workspaces bar and dock
// area, the answers and requests they raised, and the repaint for the
// progress status's expiry last.
void AnalyzerApp::update(WindowPort& window) {
    // A finished progress status goes after its linger time, before the frame
    // that would draw it.
    expire_status(progress, std::chrono::steady_clock::now());
    dismiss_popups_step(top);
    handle_close_request(*this, window);
    apply_window_icon(*this, window);
    sync_window_title(*this, window);
    sync_window_geometry(*this, window);
    if (poll_update_events(top, console_sink())) window.request_repaint_after(std::chrono::milliseconds(80));
    run_ai_step(*this, window);

    begin_host_window("##narvo_main", ImGuiWindowFlags_NoBackground);  // the cleared frame is the background
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImRect whole(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y));

    // Modal windows of this record.
    draw_modal_dialogs(dialogs);

    // The Recovered Log notice, then the frames captured since the last frame.
    show_recovered_log_notice(recovery_notice);
    // The engines' steps in the window's order, the App Builder's before the
    // capture drain (app/engine_steps.hpp); then the workers' messages.
    walk_engine_steps(EngineWalker::Window, *this, window);
    apply_log_loader_messages(*this, window);
    run_signal_stats_step(*this, window);
    poll_file_export(*this, window);

    // Top panel, then the workspaces bar below it.
    const float panel_height = top_panel_step(*this, window, whole.Min.x, whole.Min.y, whole.GetWidth());
    const float bar_height = ui_tuning.top_panel.workspace_bar_height;
    const ImRect bar(ImVec2(whole.Min.x, whole.Min.y + panel_height), ImVec2(whole.Max.x, whole.Min.y + panel_height + bar_height));
    workspace_bar(*this, bar);

    // Dock area: focus repaired, then the tabs drawn through this frame's tab viewer.
    active_workspace().dock_state.repair_focus();
    AppTabViewer viewer(*this);
    show_dock_area(viewer, active_workspace().dock_state, ImRect(ImVec2(whole.Min.x, bar.Max.y), whole.Max));
    if (std::exchange(signal_graphs.repaint, false)) window.request_repaint();
    if (std::exchange(log_monitor.repaint, false)) window.request_repaint_after(std::chrono::milliseconds(16));
    run_graph_local_command(*this);
    ImGui::End();
    viewer.apply_requests();
    apply_ai_tab_requests(*this, window, viewer.ai_requests);
    top_panel_windows_step(*this, window);
    if (viewer.csv_export_request) start_csv_signal_export(*this, std::move(*viewer.csv_export_request));
    apply_calibration_action(*this);
    dbc_editor_step(*this);

    // The App Builder's actions waiting for consent, then the answers given in the dialogs this frame.
    ask_gui_app_hardware_consent(*this, window);
    dialogs.deliver(*this);

    // The Log Monitor's stretch of a recorded session, read from disk when it moves.
    switch (run_disk_log_windows(disk_log_context())) {
        case DiskWindowRedraw::Now: window.request_repaint(); break;
        case DiskWindowRedraw::Soon: window.request_repaint_after(std::chrono::milliseconds(16)); break;
        case DiskWindowRedraw::None: break;
    }
    // The plotted signals' series over the whole recorded session, decoded from its chunks.
    run_graph_range_loads(*this, window);

    // A frame for the moment a finished progress status goes.
    const auto now = std::chrono::steady_clock::now();
    if (progress && progress->finished_at) {
        window.request_repaint_after(std::chrono::duration_cast<std::chrono::milliseconds>(
            *progress->finished_at + kFinishedProgressLinger - now + std::chrono::milliseconds(1)));
    }
}

}  // namespace narvo
