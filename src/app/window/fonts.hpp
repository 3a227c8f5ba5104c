#pragma once

namespace narvo {

// Installs the window's fonts into the current GUI context and builds its font
// atlas before the first frame: a CJK font when one is installed (tried first
// for every character), a Latin font, and a symbol font for the signs and
// pictographs in titles and buttons; a bold and a monospace face
// (widgets/font_face.hpp) each with its own file before the same fallbacks. Fonts that are not installed are skipped
// silently. The atlas holds the glyphs of the program's own texts and of every
// character asked for so far (base/glyph_demand.hpp), nothing more.
void setup_fonts(float pixel_size);

// Between frames: rebuilds the atlas when text drawn since the last call
// needed characters it lacks. Returns true when it did; the renderer must
// then upload the atlas texture again.
bool add_needed_glyphs();

}  // namespace narvo
