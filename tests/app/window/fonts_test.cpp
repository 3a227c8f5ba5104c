#include "app/window/fonts.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/window/font_files.hpp"
#include "base/glyph_demand.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

// The atlas holds the program's own signs from the start and grows by the
// characters text asks for, so Korean and Chinese names still show.
TEST(Fonts, TheAtlasStartsSmallAndGrowsByTheCharactersTextNeeds) {
    ImGui::CreateContext();
    setup_fonts(15.0f);
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font->FindGlyphNoFallback(U'A'), nullptr);
    EXPECT_LT(font->Glyphs.Size, 1000) << "only the program's own texts at start";
#ifdef IMGUI_USE_WCHAR32
    if (std::filesystem::exists("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf")) {
        EXPECT_NE(font->FindGlyphNoFallback(0x1F5D1), nullptr) << "the delete button's sign";
    }
#endif
    EXPECT_FALSE(add_needed_glyphs()) << "nothing asked for";
    // Once built, the atlas holds neither the font files nor their glyph
    // ranges: the glyphs are in its texture, and a rebuild maps the files again.
    EXPECT_TRUE(ImGui::GetIO().Fonts->ConfigData.empty()) << "font data kept after the build";

    if (!read_first_font(kCjkFontCandidates)) {
        ImGui::DestroyContext();
        GTEST_SKIP() << "no CJK font installed";
    }
    EXPECT_EQ(font->FindGlyphNoFallback(0xBDC1), nullptr);
    need_glyphs("뷁 鬱 ア");  // Hangul, a rare ideograph, katakana
    ASSERT_TRUE(add_needed_glyphs());
    font = ImGui::GetIO().Fonts->Fonts[0];
    for (char32_t c : {U'\uBDC1', U'\u9B31', U'\u30A2'}) EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << std::uint32_t(c);
    EXPECT_FALSE(add_needed_glyphs()) << "each character is added once";
    ImGui::DestroyContext();

    // A new context's atlas holds what earlier text asked for.
    ImGui::CreateContext();
    setup_fonts(15.0f);
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0xBDC1), nullptr);
    ImGui::DestroyContext();
}

// The window builds its atlas on a worker thread while it creates itself: the
// context made with it has the same fonts and faces, and grows like any other.
TEST(Fonts, AnAtlasBuiltAheadOfItsContextServesItLikeOneBuiltInIt) {
    ImGui::CreateContext();
    setup_fonts(15.0f);
    const int glyphs_built_in_place = ImGui::GetIO().Fonts->Fonts[0]->Glyphs.Size;
    const bool bold_in_place = font_face(FontFace::Bold) != ImGui::GetIO().Fonts->Fonts[0];
    ImGui::DestroyContext();

    {
        FontAtlasBuild ahead(15.0f);
        ahead.create_gui_context();
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ASSERT_FALSE(atlas.Fonts.empty());
        EXPECT_EQ(atlas.Fonts[0]->Glyphs.Size, glyphs_built_in_place);
        EXPECT_EQ(font_face(FontFace::Bold) != atlas.Fonts[0], bold_in_place) << "the bold face is installed";
        EXPECT_TRUE(atlas.ConfigData.empty()) << "font data kept after the build";
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        EXPECT_GT(width, 0);
        ImGui::GetIO().IniFilename = nullptr;  // a test writes nothing beside itself
        ImGui::GetIO().DisplaySize = ImVec2(200, 100);
        ImGui::NewFrame();  // the default font is usable
        ImGui::Render();

        need_glyph(U'\u2655');  // ♕: no own text uses it
        EXPECT_TRUE(add_needed_glyphs());
    }
    ImGui::DestroyContext();  // frees the atlas the build handed over
}

// The bold and monospace faces cost the atlas nothing until text asks for
// one; then the next rebuild adds it, with the signs of the symbol font.
TEST(Fonts, AFaceJoinsTheAtlasWhenTextFirstAsksForIt) {
    if (face_asked_for(FontFace::Bold) || face_asked_for(FontFace::Mono)) GTEST_SKIP() << "an earlier test in this process asked for a face";
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")) GTEST_SKIP() << "the monospace font is not installed";
    ImGui::CreateContext();
    setup_fonts(15.0f);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas.Fonts.Size, 1) << "the regular face alone";
    EXPECT_EQ(font_face(FontFace::Mono), ImGui::GetFont()) << "not installed yet: the current font";
    EXPECT_TRUE(face_asked_for(FontFace::Mono));
    ASSERT_TRUE(add_needed_glyphs()) << "the asked-for face is added";
    ASSERT_EQ(atlas.Fonts.Size, 2);
    const ImFont* mono = font_face(FontFace::Mono);
    EXPECT_EQ(mono, atlas.Fonts[1]);
    EXPECT_NE(mono->FindGlyphNoFallback(U'A'), nullptr);
    // Monospace: every Latin letter as wide as the next.
    EXPECT_EQ(mono->FindGlyphNoFallback(U'i')->AdvanceX, mono->FindGlyphNoFallback(U'W')->AdvanceX);
#ifdef IMGUI_USE_WCHAR32
    if (std::filesystem::exists("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf")) {
        EXPECT_NE(mono->FindGlyphNoFallback(0x1F5D1), nullptr) << "the signs reach the new face too";
    }
#endif
    EXPECT_EQ(font_face(FontFace::Bold), ImGui::GetFont()) << "the bold face was not asked for";
    ASSERT_TRUE(add_needed_glyphs());
    EXPECT_EQ(atlas.Fonts.Size, 3);
    EXPECT_FALSE(add_needed_glyphs()) << "each face is added once";
    ImGui::DestroyContext();
}

// The AI Assistant tab's signs come from the symbol fonts, drawn in one colour.
TEST(Fonts, TheAiTabSignsAreInTheAtlas) {
#ifndef IMGUI_USE_WCHAR32
    GTEST_SKIP() << "signs beyond the first plane need 32-bit characters";
#else
    if (!std::filesystem::exists("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf")) {
        GTEST_SKIP() << "the symbol font is not installed";
    }
    ImGui::CreateContext();
    setup_fonts(15.0f);
    const std::u32string signs = U"⚙💬↩🔐🔒💾🗑·";
    for (const char32_t sign : signs) need_glyph(sign);
    add_needed_glyphs();
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    for (const char32_t sign : signs) {
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(sign)), nullptr) << std::hex << std::uint32_t(sign);
    }
    ImGui::DestroyContext();
#endif
}

}  // namespace
}  // namespace narvo
