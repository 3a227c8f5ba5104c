#include "app/package_runner.hpp"

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/host_window.hpp"
#include "app/steps/frame_steps.hpp"
#include "app/window_port.hpp"
#include "views/app_builder/runtime_view.hpp"

namespace narvo {

void AppPackageRunner::step_before_drawing(WindowPort& window) {
    walk_frame_steps(FrameWalker::PackageRunner, FramePhase::KeepWindow, app, window);
    // The start runs in the first frame, ahead of any timer (a timer is first due one period after it is seen).
    if (start_pending) {
        app.gui_app.pending_requests.push_back(GuiAppStartRequest{});
        start_pending = false;
    }
    // The capture drain before the App Builder's turn, then the widgets' values of the frames drained.
    walk_frame_steps(FrameWalker::PackageRunner, FramePhase::BeforeFrame, app, window);
    walk_frame_steps(FrameWalker::PackageRunner, FramePhase::Engines, app, window);
}

void AppPackageRunner::update(WindowPort& window) {
    step_before_drawing(window);

    begin_host_window("##narvo_app_package", ImGuiWindowFlags_NoScrollbar);
    show_app_package_body(app.gui_app);
    draw_modal_dialogs(app.dialogs);
    ImGui::End();

    walk_frame_steps(FrameWalker::PackageRunner, FramePhase::AfterDrawing, app, window);
    if (app.measurement->is_measuring()) window.request_repaint_after(std::chrono::milliseconds(16));
}

}  // namespace narvo
