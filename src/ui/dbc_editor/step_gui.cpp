/*
 * Frames the DBC editor as an ImGui window held within 80% of the main viewport and hands back the
 * requests its body raised in this frame.
 */
#include "ui/dbc_editor/step.hpp"

#include <algorithm>

#include <imgui.h>

namespace narvo {

DbcEditorRequests dbc_editor_window_step(DbcEditorState& editor, BusCatalogue& buses) {
    DbcEditorRequests requests;
    if (!editor.open) return requests;
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    const ImVec2 largest(0.8f * screen.x, 0.8f * screen.y);
    ImGui::SetNextWindowSize(ImVec2(std::min(980.0f, largest.x), std::min(780.0f, largest.y)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(760.0f, largest.x), std::min(560.0f, largest.y)), largest);
    bool open = true;
    if (ImGui::Begin("DBC Editor", &open, ImGuiWindowFlags_NoCollapse)) {
        show_dbc_editor_window({editor.draft, buses}, std::max(0.0f, largest.y - 52), requests);
    }
    // ImGui wants End after every Begin, even one that returned false.
    ImGui::End();
    // The title bar's close button clears `open`, so the next frame takes the early return.
    editor.open = open;
    return requests;
}

}  // namespace narvo
