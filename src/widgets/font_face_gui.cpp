#include "widgets/font_face.hpp"

#include <array>
#include <atomic>

#include <imgui.h>

namespace narvo {

namespace {

std::array<ImFont*, 3> g_faces{};
std::array<std::atomic<bool>, 3> g_asked{};

}  // namespace

void install_font_face(FontFace face, ImFont* font) { g_faces[static_cast<std::size_t>(face)] = font; }

ImFont* font_face(FontFace face) {
    const auto index = static_cast<std::size_t>(face);
    if (ImFont* font = g_faces[index]) return font;
    g_asked[index] = true;
    return ImGui::GetFont();
}

bool face_asked_for(FontFace face) { return g_asked[static_cast<std::size_t>(face)]; }

// A font's Scale sets the size the toolkit draws it at from the moment it is
// pushed; it is put back before the pop so that the font underneath, which
// may be this one, gets its own size again.
ScopedFont::ScopedFont(FontFace face, float size) : font_(font_face(face)), scale_(font_->Scale) {
    if (size > 0.0F && font_->FontSize > 0.0F) font_->Scale = size / font_->FontSize;
    ImGui::PushFont(font_);
}

ScopedFont::~ScopedFont() {
    font_->Scale = scale_;
    ImGui::PopFont();
}

void face_text(FontFace face, float size, std::string_view text) {
    const ScopedFont scoped(face, size);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

std::uint32_t dimmed_text_colour() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 text = style.Colors[ImGuiCol_Text];
    const ImVec4 background = style.Colors[ImGuiCol_WindowBg];
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4((text.x + background.x) / 2, (text.y + background.y) / 2, (text.z + background.z) / 2, 1.0F));
}

void dimmed_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, dimmed_text_colour());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void dimmed_text(FontFace face, float size, std::string_view text) {
    const ScopedFont scoped(face, size);
    dimmed_text(text);
}

}  // namespace narvo
