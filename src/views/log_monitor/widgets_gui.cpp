#include "views/log_monitor/widgets_gui.hpp"

#include <imgui.h>

namespace narvo {

void log_heading(const char* text) { ImGui::TextUnformatted(text); }

void log_note(const char* text) { ImGui::TextDisabled("%s", text); }

}  // namespace narvo
