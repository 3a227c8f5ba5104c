#include "views/ai/drawing.hpp"

#include "base/glyph_demand.hpp"

namespace narvo::ai_tab {

ImVec4 color(int r, int g, int b) { return ImGui::ColorConvertU32ToFloat4(rgb(r, g, b)); }

ImVec4 weak_color() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 t = style.Colors[ImGuiCol_Text];
    const ImVec4 b = style.Colors[ImGuiCol_WindowBg];
    return ImVec4((t.x + b.x) / 2, (t.y + b.y) / 2, (t.z + b.z) / 2, 1.0f);
}

void weak_text(std::string_view text) {
    need_glyphs(text);
    ImGui::PushStyleColor(ImGuiCol_Text, weak_color());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

}  // namespace narvo::ai_tab
