#include "app/analyzer_app.hpp"

#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/dialogs/modal_gui.hpp"
#include "app/dock/area_gui.hpp"
#include "app/steps/frame_steps.hpp"
#include "app/file_export.hpp"
#include "app/host_window.hpp"
#include "app/recovered_log_notice_gui.hpp"
#include "app/tab_viewer.hpp"
#include "app/dbc_editor_step.hpp"
#include "app/top_panel.hpp"
#include "app/top_panel_step.hpp"
#include "app/ai.hpp"
#include "app/window_port.hpp"
#include "app/workspaces_bar_gui.hpp"

namespace narvo {

// One GUI frame: the window kept (progress expiry, popups, close request,
// icon, title, geometry, the open graphs' lists), the steps before the frame, the frame begun with
// the Recovered Log notice, the engines' steps, the panels and the dock area
// drawn with what they asked for, the modal windows, then the steps after
// the drawing (app/steps/frame_steps.hpp).
void AnalyzerApp::update(WindowPort& window) {
    walk_frame_steps(FrameWalker::Window, FramePhase::KeepWindow, *this, window);
    walk_frame_steps(FrameWalker::Window, FramePhase::BeforeFrame, *this, window);

    begin_host_window("##narvo_main", ImGuiWindowFlags_NoBackground);  // the cleared frame is the background
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImRect whole(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y));

    // The Recovered Log notice, then the engines' steps and the workers' messages.
    show_recovered_log_notice(recovery_notice);
    walk_frame_steps(FrameWalker::Window, FramePhase::Engines, *this, window);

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
    if (const auto after = std::exchange(log_monitor.repaint_after, std::nullopt)) window.request_repaint_after(*after);
    ImGui::End();
    viewer.apply_requests();
    apply_ai_tab_requests(*this, window, viewer.ai_requests);
    top_panel_windows_step(*this, window);
    if (viewer.csv_export_request) start_csv_signal_export(*this, std::move(*viewer.csv_export_request));
    dbc_editor_step(*this);

    // Modal windows of this record, after every other window: a question that
    // opens (the save question of a close, over any popup a tab has open)
    // closes the open popups and is the last window begun in its first frame,
    // so no window begun after it lacks the modal it must stand behind.
    begin_host_window("##narvo_main", ImGuiWindowFlags_NoBackground);
    draw_modal_dialogs(dialogs);
    ImGui::End();

    walk_frame_steps(FrameWalker::Window, FramePhase::AfterDrawing, *this, window);
}

}  // namespace narvo
