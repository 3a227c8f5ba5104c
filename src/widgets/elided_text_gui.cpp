/*
 * Shortens a text from its end, measuring each attempt together with the ellipsis until it fits.
 */
#include "widgets/elided_text.hpp"

#include <imgui.h>

namespace narvo {

std::string elided_text(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    std::string cut = text;
    while (!cut.empty()) {
        do {
            cut.pop_back();
        } while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
        if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0x80) != 0) cut.pop_back();
        const std::string shown = cut + "…";
        if (ImGui::CalcTextSize(shown.c_str()).x <= width) return shown;
    }
    // Reached when not even the ellipsis alone fits, or when an empty text meets a negative width.
    return {};
}

}  // namespace narvo
