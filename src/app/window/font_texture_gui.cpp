/*
 * Keeps a single OpenGL texture for the font atlas, with 0 in the shared name meaning none exists.
 * An upload creates the name once and refills the same texture afterwards, so atlas rebuilds do
 * not pile up textures. Deletion resets the name, so a repeated call does nothing.
 */
#include "app/window/font_texture.hpp"

#include <cstdint>

#include <imgui.h>

#include "app/window/gui_renderer.hpp"
#include "app/window/opengl.hpp"

namespace narvo {
namespace {

GLuint g_font_texture = 0;

}  // namespace

void upload_font_texture() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);

    GLint bound = 0;
    GLint alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    if (g_font_texture == 0) glGenTextures(1, &g_font_texture);
    glBindTexture(GL_TEXTURE_2D, g_font_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Sampling gives (1, 1, 1, red), so a coverage byte of 128 reads as white with alpha of about
    // 0.5.
    const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are packed single bytes; an alignment of 4 would misread widths not divisible by 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));

    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(g_font_texture)));
    atlas.ClearTexData();
}

void create_renderer_and_font_texture() {
    create_gui_renderer();
    upload_font_texture();
}

void delete_font_texture() {
    if (g_font_texture == 0) return;
    glDeleteTextures(1, &g_font_texture);
    g_font_texture = 0;
    ImGui::GetIO().Fonts->SetTexID(nullptr);
}

}  // namespace narvo
