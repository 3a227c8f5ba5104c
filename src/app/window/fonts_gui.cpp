#include "app/window/fonts.hpp"

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/window/font_files.hpp"

namespace narvo {
namespace {

constexpr std::string_view kLatinCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
constexpr std::string_view kSymbolCandidates[] = {
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
};

// The bytes of every font handed to a font atlas, kept for the life of the
// process (the atlas reads them whenever it is rebuilt).
const std::string* keep_font(FontFile font) {
    static std::map<std::filesystem::path, std::string> kept;
    return &kept.try_emplace(std::move(font.path), std::move(font.bytes)).first->second;
}

// Latin, Greek and Cyrillic, CJK punctuation, kana, Hangul, and the common
// Chinese and Japanese ideographs (the full ideograph block would make the
// font atlas too large to build at start-up).
const ImWchar* cjk_ranges() {
    static ImVector<ImWchar> ranges;
    if (ranges.empty()) {
        static const ImWchar extra[] = {0x0100, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x3130, 0x318F,
                                        0xAC00, 0xD7A3, 0};
        ImFontGlyphRangesBuilder builder;
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        builder.AddRanges(atlas.GetGlyphRangesJapanese());
        builder.AddRanges(atlas.GetGlyphRangesChineseSimplifiedCommon());
        builder.AddRanges(extra);
        builder.BuildRanges(&ranges);
    }
    return ranges.Data;
}

const ImWchar* latin_ranges() {
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0100, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0};
    return ranges;
}

// Arrows, technical and geometric signs, dingbats; pictographs beyond U+FFFF
// when characters are 32 bits wide.
const ImWchar* symbol_ranges() {
#ifdef IMGUI_USE_WCHAR32
    static const ImWchar ranges[] = {0x2070, 0x2BFF, 0x1F300, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
#else
    static const ImWchar ranges[] = {0x2070, 0x2BFF, 0};
#endif
    return ranges;
}

}  // namespace

void setup_fonts(float pixel_size) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    bool have_base = false;
    // The first readable file of each list; the CJK face comes first, so it is
    // tried before the others for every character.
    const auto add = [&](std::span<const std::string_view> candidates, const ImWchar* ranges) {
        auto font = read_first_font(candidates);
        if (!font) return;
        const std::string* bytes = keep_font(std::move(*font));
        ImFontConfig config;
        config.MergeMode = have_base;
        config.OversampleH = 1;
        config.PixelSnapH = true;
        config.FontNo = 0;  // the first face of a collection
        config.FontDataOwnedByAtlas = false;
        if (io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(bytes->data()), int(bytes->size()), pixel_size, &config, ranges)) {
            have_base = true;
        }
    };
    add(kCjkFontCandidates, cjk_ranges());
    add(kLatinCandidates, latin_ranges());
    add(kSymbolCandidates, symbol_ranges());
    if (!have_base) io.Fonts->AddFontDefault();
}

}  // namespace narvo

// Debian's prebuilt Dear ImGui library uses the system's stb font rasteriser
// and rectangle packer without carrying them, so they are compiled here, in
// the object that builds the font atlas. Dear ImGui built from source (with
// FreeType) brings its own copies instead.
#ifndef IMGUI_ENABLE_FREETYPE
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#endif
