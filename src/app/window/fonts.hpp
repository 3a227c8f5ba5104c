#pragma once

namespace narvo {

// Installs the window's fonts into the current GUI context before the first
// frame: a CJK font when one is installed (tried first for every character),
// a Latin font, and a symbol font for the signs and pictographs in titles and
// buttons. Fonts that are not installed are skipped silently.
void setup_fonts(float pixel_size);

}  // namespace narvo
