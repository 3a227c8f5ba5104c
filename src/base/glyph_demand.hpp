#pragma once

// The characters the window's text needs beyond those its font atlas holds.
//
// The atlas starts with the glyphs of the program's own texts. Every character
// beyond ASCII that Dear ImGui draws or measures asks for its glyph itself
// (app/window/drawn_glyphs_gui.cpp): whatever a table, tree, tooltip, popup
// or editor draws, names, comments and paths from files among it, is asked for
// in the frame that draws it. The window then adds the glyphs the atlas lacks
// between two frames, so Cyrillic, Greek, Korean, Japanese or Chinese text
// shows in its own letters from the next frame on, without the atlas holding
// every such glyph from the start. need_glyphs() asks for text ahead of its
// drawing, where an atlas is built before the first frame that draws it (the
// fatal-error dialog). Safe to call from any thread; cheap for known characters.

#include <string_view>
#include <vector>

namespace narvo {

void need_glyphs(std::string_view utf8);
void need_glyph(char32_t c);

// The characters asked for since the last call that were never known before,
// in ascending order; they count as known from now on.
std::vector<char32_t> take_needed_glyphs();

// Marks characters as known (the ones an atlas is built with). Printable
// ASCII is always known.
void mark_glyphs_known(char32_t first, char32_t last);

// Whether the character was asked for or marked known.
bool glyph_known(char32_t c);

}  // namespace narvo
