#pragma once

// A Dear ImGui context for drawing without a display, as tests and benches
// use it: no settings file, a screen of the size given and a built font atlas.

#include <imgui.h>

#include "app/window/fonts.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

// The key indices headless tests map ImGuiKey_Enter, _Escape, _UpArrow and
// _DownArrow to and press.
inline constexpr int kEnter = 13;
inline constexpr int kEscape = 27;
inline constexpr int kUp = 301;
inline constexpr int kDown = 302;

// Creates the current context; with `window_fonts` its atlas holds the
// window's own fonts, otherwise Dear ImGui's default one, and the faces of
// an earlier context's atlas are withdrawn (they went with that context).
inline ImGuiIO& start_headless_imgui(ImVec2 display_size, bool window_fonts) {
    // The faces of an earlier context went with its atlas.
    for (const FontFace face : {FontFace::Regular, FontFace::Bold, FontFace::Mono}) install_font_face(face, nullptr);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    if (window_fonts) setup_fonts(15.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return io;
}

}  // namespace narvo
