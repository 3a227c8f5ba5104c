#pragma once

#include <future>
#include <memory>

namespace narvo {

// Installs the window's fonts into the current GUI context and builds its font
// atlas before the first frame: a CJK font when one is installed (tried first
// for every character), a Latin font, and a symbol font for the signs and
// pictographs in titles and buttons; a bold and a monospace face
// (widgets/font_face.hpp) each with its own file before the same fallbacks. Fonts that are not installed are skipped
// silently. The atlas holds the glyphs of the program's own texts and of every
// character asked for so far (base/glyph_demand.hpp), and the bold and
// monospace faces only once text has asked for them; nothing more.
void setup_fonts(float pixel_size);

// Between frames: rebuilds the atlas when text drawn since the last call
// needed characters or a face it lacks. Returns true when it did; the
// renderer must then upload the atlas texture again.
bool add_needed_glyphs();

// The same atlas as setup_fonts builds, built on a worker thread while the
// window and its OpenGL context are created, for a GUI context made after.
// Neither setup_fonts nor add_needed_glyphs may run until it is taken.
class FontAtlasBuild {
public:
    explicit FontAtlasBuild(float pixel_size);
    ~FontAtlasBuild();
    FontAtlasBuild(const FontAtlasBuild&) = delete;
    FontAtlasBuild& operator=(const FontAtlasBuild&) = delete;

    // Waits for the atlas, creates the GUI context with it (the context
    // frees it) and installs its faces. Once only.
    void create_gui_context();

private:
    struct Built;
    std::future<std::unique_ptr<Built>> built_;
};

}  // namespace narvo
