#pragma once

// The text Dear ImGui draw lists hold, read back from their glyph quads: one
// entry per line of glyphs, left to right (blanks draw no glyph, so they are
// absent). Only ASCII glyphs are read.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace narvo::test {

// The draw lists of the active windows whose names hold `part` (a window and its children).
inline std::vector<const ImDrawList*> lists_of(std::string_view part) {
    std::vector<const ImDrawList*> lists;
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) lists.push_back(window->DrawList);
    }
    return lists;
}

// One line of glyphs: its top, its text, the left edge of each character and
// the font size it was drawn at (of its first glyph).
struct DrawnLine {
    float top = 0.0f;
    std::string text;
    std::vector<float> lefts;
    float size = 0.0f;
};

// The lines of several draw lists together (a window and its child windows),
// top to bottom; only the glyphs drawn in `colour` when one is given.
inline std::vector<DrawnLine> drawn_glyph_lines(const std::vector<const ImDrawList*>& lists,
                                                std::optional<ImU32> colour = std::nullopt) {
    std::multimap<std::pair<float, float>, std::pair<const ImFontGlyph*, const ImFont*>> by_corner;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible && glyph.Codepoint < 0x80) by_corner.emplace(std::pair(glyph.U0, glyph.V0), std::pair(&glyph, font));
        }
    }
    std::map<float, std::map<float, std::string>> rows;  // y, then x
    std::map<float, std::map<float, float>> sizes;       // y, then x
    for (const ImDrawList* list : lists) {
        const ImVector<ImDrawVert>& vertices = list->VtxBuffer;
        for (int i = 0; i + 2 < vertices.Size; ++i) {
            if (colour && vertices[i].col != *colour) continue;
            const auto [first, last] = by_corner.equal_range({vertices[i].uv.x, vertices[i].uv.y});
            for (auto found = first; found != last; ++found) {
                const ImFontGlyph& glyph = *found->second.first;
                if (vertices[i + 2].uv.x != glyph.U1 || vertices[i + 2].uv.y != glyph.V1) continue;
                // The line's top: the quad's top less the glyph's offset at the size it was drawn.
                const float scale = (vertices[i + 2].pos.y - vertices[i].pos.y) / (glyph.Y1 - glyph.Y0);
                const float top = std::round(vertices[i].pos.y - glyph.Y0 * scale);
                rows[top][vertices[i].pos.x] += static_cast<char>(glyph.Codepoint);
                sizes[top][vertices[i].pos.x] = scale * found->second.second->FontSize;
                break;
            }
        }
    }
    std::vector<DrawnLine> lines;
    for (const auto& [y, glyphs] : rows) {
        DrawnLine line{y, {}, {}, sizes[y].begin()->second};
        for (const auto& [x, text] : glyphs) {
            line.text += text;
            line.lefts.insert(line.lefts.end(), text.size(), x);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

inline std::vector<std::string> drawn_lines(const std::vector<const ImDrawList*>& lists,
                                            std::optional<ImU32> colour = std::nullopt) {
    std::vector<std::string> lines;
    for (DrawnLine& line : drawn_glyph_lines(lists, colour)) lines.push_back(std::move(line.text));
    return lines;
}

inline std::vector<std::string> drawn_lines(const ImDrawList& list) { return drawn_lines(std::vector{&list}); }

// Where a text (blanks left out, as the draw list holds no glyphs for them)
// starts in what the last frame drew in the windows whose names hold
// `windows` (a window's children are named after it): the left of its first
// letter and its line's top, one entry per appearance, top to bottom.
inline std::vector<ImVec2> drawn_at(std::string_view windows, std::string_view text) {
    std::vector<const ImDrawList*> lists;
    for (const ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find(windows) != std::string_view::npos) lists.push_back(window->DrawList);
    }
    std::string wanted;
    for (const char c : text) {
        if (c != ' ') wanted += c;
    }
    std::vector<ImVec2> found;
    for (const DrawnLine& line : drawn_glyph_lines(lists)) {
        for (std::size_t at = line.text.find(wanted); at != std::string::npos; at = line.text.find(wanted, at + 1)) {
            found.emplace_back(line.lefts[at], line.top);
        }
    }
    return found;
}

inline bool drawn(std::string_view windows, std::string_view text) { return !drawn_at(windows, text).empty(); }

// The left edge of the glyphs the lists hold turned to read upwards (each
// glyph's second corner straight above its first), if any: a plot's value
// axis title, a stacked lane's name.
inline std::optional<float> upward_glyphs_left(const std::vector<const ImDrawList*>& lists) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::optional<float> left;
    for (const ImDrawList* list : lists) {
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const bool glyph = !(v[i].uv.x == white.x && v[i].uv.y == white.y) && v[i + 1].uv.x > v[i].uv.x &&
                               v[i + 1].uv.y == v[i].uv.y && v[i + 2].uv.x == v[i + 1].uv.x && v[i + 2].uv.y > v[i].uv.y &&
                               v[i + 3].uv.x == v[i].uv.x && v[i + 3].uv.y == v[i + 2].uv.y;
            const bool upward = v[i + 1].pos.y < v[i].pos.y && std::abs(v[i + 1].pos.x - v[i].pos.x) < 0.01f;
            if (!glyph || !upward) continue;
            for (int k = 0; k < 4; ++k) left = std::min(left.value_or(v[i + k].pos.x), v[i + k].pos.x);
            i += 3;
        }
    }
    return left;
}

// The centre of the first quad of the glyph `codepoint` drawn in the windows named by `window_part`.
inline std::optional<ImVec2> glyph_centre(std::string_view window_part, ImWchar codepoint) {
    const ImFontGlyph* glyph = nullptr;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        if ((glyph = font->FindGlyphNoFallback(codepoint)) != nullptr) break;
    }
    if (glyph == nullptr) return std::nullopt;
    for (const ImDrawList* list : lists_of(window_part)) {
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i) {
            if (v[i].uv.x == glyph->U0 && v[i].uv.y == glyph->V0 && v[i + 2].uv.x == glyph->U1 && v[i + 2].uv.y == glyph->V1) {
                return ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2);
            }
        }
    }
    return std::nullopt;
}

// The topmost open popup's window, or null.
inline ImGuiWindow* top_popup() {
    const auto& stack = GImGui->OpenPopupStack;
    return stack.empty() ? nullptr : stack.back().Window;
}

}  // namespace narvo::test
