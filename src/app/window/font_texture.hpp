#pragma once

// The OpenGL texture the GUI draws its text with. The font atlas is held as
// one byte of coverage per texel, a quarter of the RGBA texture of the same
// atlas, and read as white with that coverage as alpha: the renderer's shader
// draws it exactly as it would the RGBA one.

namespace narvo {

// Uploads the current GUI context's font atlas in place of the texture made
// by an earlier call, then frees the atlas's pixels in main memory. The
// OpenGL context must be current.
void upload_font_texture();

// Makes the renderer (app/window/gui_renderer.hpp), then uploads the atlas as above.
void create_renderer_and_font_texture();

// Deletes the texture before the renderer and the GUI context are shut down.
void delete_font_texture();

}  // namespace narvo
