#pragma once

// The type faces text can be drawn in besides the window's regular one: bold
// for headings and the editor's monospace. The window's font set-up installs
// a face once text has asked for it; a face not installed (its font file is
// missing, it was not asked for yet, or there is no set-up, as in headless
// drawing) falls back to the current font.

#include <cstdint>
#include <string_view>

struct ImFont;

namespace narvo {

enum class FontFace : std::uint8_t { Regular, Bold, Mono };

// Called by the font set-up after each atlas build (null: not installed).
void install_font_face(FontFace face, ImFont* font);

// The font of a face, else the current font; a face not installed counts as asked for.
ImFont* font_face(FontFace face);

// Whether text has asked for the face since the program started.
bool face_asked_for(FontFace face);

// Draws with `face` at `size` pixels (0: the font's own size) until it goes out of scope.
class ScopedFont {
public:
    explicit ScopedFont(FontFace face, float size = 0.0F);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;

private:
    ImFont* font_;
    float scale_;
};

// A label in `face` at `size` pixels (0: the font's own size).
void face_text(FontFace face, float size, std::string_view text);

// The one dimmed text colour (a hint, a note, weak text): halfway from the
// theme's text colour towards its window background, opaque.
std::uint32_t dimmed_text_colour();

// A label in the dimmed text colour (a hint, a note, the name under a
// question): in the current font, or in `face` at `size` pixels.
void dimmed_text(std::string_view text);
void dimmed_text(FontFace face, float size, std::string_view text);

}  // namespace narvo
