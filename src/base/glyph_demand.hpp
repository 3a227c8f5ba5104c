#pragma once

// The characters the window's text needs beyond those its font atlas holds.
//
// The atlas starts with the glyphs of the program's own texts. Text from
// outside the program (file contents, names, typed text, console messages) is
// passed to need_glyphs() where it is drawn; the window then adds the glyphs
// it lacks between two frames, so Korean, Japanese or Chinese text shows
// without the atlas holding every such glyph from the start. Safe to call from
// any thread; cheap for text that holds only known characters.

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
