/*
 * The caller's optional holds the window's whole open state: each call that finds text there draws
 * it, and pressing the button empties it again.
 */
#include "app/recovered_log_notice_gui.hpp"

#include <imgui.h>

#include "widgets/button.hpp"

namespace narvo {

void show_recovered_log_notice(std::optional<std::string>& notice) {
    if (!notice) return;
    bool acknowledged = false;
    ImGui::Begin("Recovered Log", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted(notice->c_str());
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    acknowledged = button("OK", kPanelButton);
    ImGui::End();
    if (acknowledged) notice.reset();
}

}  // namespace narvo
