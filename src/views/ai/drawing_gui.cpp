/*
 * Converts packed colours to ImGui's float form and draws text in the dimmed one.
 */
#include "views/ai/drawing.hpp"

#include "widgets/font_face.hpp"

namespace narvo::ai_tab {

ImVec4 color(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(rgb(r, g, b)); }

ImVec4 weak_color() { return ImGui::ColorConvertU32ToFloat4(dimmed_text_colour()); }

void weak_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, weak_color());
    // The end is passed because a view need not be null-terminated.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

}  // namespace narvo::ai_tab
