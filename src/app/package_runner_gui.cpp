#include "app/package_runner.hpp"

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/host_window.hpp"
#include "app/steps/engine_steps.hpp"
#include "app/window_port.hpp"
#include "views/app_builder/runtime_view.hpp"

namespace narvo {

void AppPackageRunner::update(WindowPort& window) {
    step_before_drawing(window);

    begin_host_window("##narvo_app_package", ImGuiWindowFlags_NoScrollbar);
    show_app_package_body(app.gui_app);
    draw_modal_dialogs(app.dialogs);
    ImGui::End();

    process_gui_app_requests(app.gui_app, app.gui_app_driver, *app.gui_app_host());
    walk_engine_steps(EngineWalker::PackageRunner, FramePhase::AfterDrawing, app, window);
    if (app.measurement->is_measuring()) window.request_repaint_after(std::chrono::milliseconds(16));
}

}  // namespace narvo
