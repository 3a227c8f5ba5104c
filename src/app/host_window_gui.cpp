/*
 * Lays one ImGui window over the main viewport's work area anew on each call, so it follows the
 * host window when that is resized.
 */
#include "app/host_window.hpp"

#include <imgui.h>

namespace narvo {

void begin_host_window(const char* id, int extra_flags) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse | extra_flags);
    // Begin has read the three values by now; popped here, they do not reach what the caller draws
    // inside.
    ImGui::PopStyleVar(3);
}

}  // namespace narvo
