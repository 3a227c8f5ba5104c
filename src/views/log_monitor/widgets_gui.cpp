/*
 * Prints heading text unformatted, so percent signs in it stay literal.
 */
#include "views/log_monitor/widgets_gui.hpp"

#include <imgui.h>

namespace narvo {

void log_heading(const char* text) { ImGui::TextUnformatted(text); }


}  // namespace narvo
