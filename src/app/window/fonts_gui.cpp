#include "app/window/fonts.hpp"

#include <array>
#include <filesystem>
#include <string_view>

#include <imgui.h>

namespace narvo {
namespace {

// CJK faces, first found wins.
constexpr std::array<std::string_view, 4> kCjkCandidates = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJKkr-Regular.otf",
    "/Library/Fonts/NotoSansCJK-Regular.ttc",
};
constexpr std::array<std::string_view, 2> kLatinCandidates = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
constexpr std::array<std::string_view, 2> kSymbolCandidates = {
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
};

const char* first_existing(auto const& candidates) {
    for (std::string_view path : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path.data();
    }
    return nullptr;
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
    const auto add = [&](const char* path, const ImWchar* ranges) {
        if (!path) return;
        ImFontConfig config;
        config.MergeMode = have_base;
        config.OversampleH = 1;
        config.PixelSnapH = true;
        if (io.Fonts->AddFontFromFileTTF(path, pixel_size, &config, ranges)) have_base = true;
    };
    add(first_existing(kCjkCandidates), cjk_ranges());
    add(first_existing(kLatinCandidates), latin_ranges());
    add(first_existing(kSymbolCandidates), symbol_ranges());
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
