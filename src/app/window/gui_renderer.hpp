#pragma once

struct ImDrawData;

// The GUI's OpenGL 3.3 renderer: one shader program, one vertex array and its
// two buffers, drawing a frame's draw lists with alpha blending, each command
// clipped by its rectangle. The linked program is kept in the cache folder
// (gui_program.bin, tied to the OpenGL renderer and version that made it) and
// loaded from there at later starts, which skips compiling its shaders. A
// missing, stale or unreadable copy is made again from the shaders' source.

namespace narvo {

// Makes the program, the vertex array and the buffers. The OpenGL context must
// be current and the GUI context made.
void create_gui_renderer();

// Draws the frame's draw lists into the bound framebuffer; leaves the scissor
// test off.
void render_gui_draw_data(const ImDrawData& draw_data);

// Deletes what create_gui_renderer made; the context must still be current.
void destroy_gui_renderer();

}  // namespace narvo
