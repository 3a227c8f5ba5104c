#include "app/package_runner.hpp"

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/steps/engine_steps.hpp"
#include "app/window_port.hpp"
#include "views/app_builder/runtime_view.hpp"

namespace narvo {

void AppPackageRunner::update(WindowPort& window) {
    step_before_drawing(window);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##narvo_app_package", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    show_app_package_body(app.gui_app);
    draw_modal_dialogs(app.dialogs);
    ImGui::End();

    process_gui_app_requests(app.gui_app, app.gui_app_driver, *app.gui_app_host());
    walk_engine_steps(EngineWalker::PackageRunner, FramePhase::AfterDrawing, app, window);
    if (app.measurement->is_measuring()) window.request_repaint_after(std::chrono::milliseconds(16));
}

}  // namespace narvo
