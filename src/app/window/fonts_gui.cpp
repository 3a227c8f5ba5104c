#include "app/window/fonts.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <memory>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/window/font_files.hpp"
#include "app/window/own_glyphs.hpp"
#include "base/glyph_demand.hpp"
#include "platform/mapped_file.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

constexpr std::string_view kLatinCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
constexpr std::string_view kBoldCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
};
constexpr std::string_view kMonoCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
};
constexpr std::string_view kSymbolCandidates[] = {
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
};

// Arrows, technical and geometric signs, dingbats and pictographs come from
// the symbol font even when an earlier font has them, so signs look alike.
bool is_symbol(char32_t c) { return (c >= 0x2070 && c <= 0x2BFF) || c >= 0x1F000; }

struct InstalledFont {
    std::filesystem::path path;
    bool symbols_only;
};

// One face of the atlas: its fonts in the order they are tried for a
// character (indexes into the installed files).
struct FaceFonts {
    FontFace face;
    std::vector<std::size_t> fonts;
};

struct InstalledFaces {
    std::vector<InstalledFont> files;
    std::vector<FaceFonts> faces;  // the regular face first: the window's default font
};

// The fonts found on the first set-up. Bold and monospace text take their own
// file first, then the CJK and symbol fonts; a face whose own file is missing
// is left out, and its text falls back to the regular face.
const InstalledFaces& installed_faces() {
    static const InstalledFaces installed = [] {
        InstalledFaces out;
        const auto add = [&](std::span<const std::string_view> candidates, bool symbols_only) -> std::optional<std::size_t> {
            auto f = read_first_font(candidates);
            if (!f) return std::nullopt;
            out.files.push_back({std::move(f->path), symbols_only});
            return out.files.size() - 1;
        };
        const auto cjk = add(kCjkFontCandidates, false);
        const auto latin = add(kLatinCandidates, false);
        const auto bold = add(kBoldCandidates, false);
        const auto mono = add(kMonoCandidates, false);
        const auto symbols = add(kSymbolCandidates, true);
        const auto face = [&](FontFace kind, std::initializer_list<std::optional<std::size_t>> fonts) {
            FaceFonts entry{kind, {}};
            for (const auto& font : fonts) {
                if (font) entry.fonts.push_back(*font);
            }
            if (!entry.fonts.empty()) out.faces.push_back(std::move(entry));
        };
        face(FontFace::Regular, {cjk, latin, symbols});
        if (out.faces.empty()) return out;
        if (bold) face(FontFace::Bold, {bold, cjk, symbols});
        if (mono) face(FontFace::Mono, {mono, cjk, symbols});
        return out;
    }();
    return installed;
}

// Every character the atlas holds, ascending.
std::vector<char32_t> g_atlas_glyphs;
float g_pixel_size = 15.0f;

void add_glyphs(std::span<const char32_t> more) {
    std::vector<char32_t> merged;
    merged.reserve(g_atlas_glyphs.size() + more.size());
    std::ranges::set_union(g_atlas_glyphs, more, std::back_inserter(merged));
    g_atlas_glyphs = std::move(merged);
}

// The atlas's glyph ranges for one font: runs of consecutive characters, ended by 0.
ImVector<ImWchar> ranges_for(bool symbols_only) {
    ImVector<ImWchar> ranges;
    std::optional<char32_t> first, last;
    const auto close = [&] {
        if (!first) return;
        ranges.push_back(static_cast<ImWchar>(*first));
        ranges.push_back(static_cast<ImWchar>(*last));
    };
    for (char32_t c : g_atlas_glyphs) {
        if (c > char32_t(std::numeric_limits<ImWchar>::max())) break;  // a 16-bit build cannot draw it
        if (!symbols_only && is_symbol(c)) continue;
        if (first && c == *last + 1) {
            last = c;
            continue;
        }
        close();
        first = last = c;
    }
    close();
    ranges.push_back(0);
    return ranges;
}

// Adds a font whose bytes stay where they are: the atlas's own AddFont copies
// every font it is not to free, which for the CJK collection means 20 MB
// copied on each rebuild and every page of the mapped file made resident.
// With FontDataOwnedByAtlas false it never frees them.
void add_font_in_place(ImFontAtlas& atlas, const ImFontConfig& config) {
    if (!config.MergeMode) atlas.Fonts.push_back(IM_NEW(ImFont));
    atlas.ConfigData.push_back(config);
    ImFontConfig& added = atlas.ConfigData.back();
    if (added.DstFont == nullptr) added.DstFont = atlas.Fonts.back();
    if (added.DstFont->EllipsisChar == static_cast<ImWchar>(-1)) added.DstFont->EllipsisChar = config.EllipsisChar;
    atlas.TexReady = false;
    atlas.ClearTexData();
}

// Each face of a built atlas and its font's index in atlas.Fonts.
using BuiltFaces = std::vector<std::pair<FontFace, int>>;

// The regular face always; bold and monospace once text has asked for them.
// A face in the atlas costs its glyphs and a lookup table as long as the
// highest character it holds.
bool face_wanted(FontFace face) { return face == FontFace::Regular || face_asked_for(face); }

// The faces the current context's atlas holds.
std::vector<FontFace> g_built_faces;

// Whether text asked for a face that is installed but not in the atlas.
bool wanted_face_missing() {
    return std::ranges::any_of(installed_faces().faces, [](const FaceFonts& face) {
        return face_wanted(face.face) && std::ranges::find(g_built_faces, face.face) == g_built_faces.end();
    });
}

// Builds the atlas afresh with every character of g_atlas_glyphs. The font
// files are mapped only while it is built: once the glyphs are in its
// texture, it keeps neither the files nor their glyph ranges, and a rebuild
// maps them again.
BuiltFaces build_atlas(ImFontAtlas& atlas) {
    const std::array<ImVector<ImWchar>, 2> ranges = {ranges_for(false), ranges_for(true)};
    atlas.Clear();
    const InstalledFaces& installed = installed_faces();
    std::vector<platform::MappedFile> mapped;
    BuiltFaces built;
    for (const FaceFonts& face : installed.faces) {
        if (!face_wanted(face.face)) continue;
        bool have_base = false;
        for (const std::size_t index : face.fonts) {
            const InstalledFont& font = installed.files[index];
            auto file = platform::MappedFile::open(font.path, kMaxFontFileBytes);
            if (!file) continue;  // gone since it was found: the face does without it
            mapped.push_back(std::move(*file));
            ImFontConfig config;
            config.MergeMode = have_base;
            config.OversampleH = 1;
            config.PixelSnapH = true;
            config.FontNo = 0;  // the first face of a collection
            config.FontDataOwnedByAtlas = false;
            const std::string_view bytes = mapped.back().view();
            config.FontData = const_cast<char*>(bytes.data());
            config.FontDataSize = int(bytes.size());
            config.SizePixels = g_pixel_size;
            config.GlyphRanges = ranges[font.symbols_only ? 1 : 0].Data;
            add_font_in_place(atlas, config);
            have_base = true;
        }
        if (have_base) built.emplace_back(face.face, atlas.Fonts.Size - 1);
    }
    if (built.empty()) atlas.AddFontDefault();
    atlas.Build();
    atlas.ClearInputData();
    return built;
}

// The program's own glyphs on the first build, and every character asked
// for since the last one (also those asked for before any atlas existed).
void take_glyphs_to_build(float pixel_size) {
    if (g_atlas_glyphs.empty()) {
        std::vector<char32_t> own;
        for (const GlyphRange& range : kOwnTextGlyphs) {
            for (char32_t c = range.first; c <= range.last; ++c) own.push_back(c);
            mark_glyphs_known(range.first, range.last);
        }
        std::ranges::sort(own);
        add_glyphs(own);
    }
    add_glyphs(take_needed_glyphs());
    g_pixel_size = pixel_size;
}

void install_faces(const ImFontAtlas& atlas, const BuiltFaces& built) {
    for (const FontFace face : {FontFace::Regular, FontFace::Bold, FontFace::Mono}) install_font_face(face, nullptr);
    g_built_faces.clear();
    for (const auto& [face, index] : built) {
        install_font_face(face, atlas.Fonts[index]);
        g_built_faces.push_back(face);
    }
}

// Rebuilds the current context's atlas; its faces are withdrawn meanwhile.
void rebuild_current_atlas() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    install_faces(atlas, {});
    install_faces(atlas, build_atlas(atlas));
}

}  // namespace

void setup_fonts(float pixel_size) {
    take_glyphs_to_build(pixel_size);
    rebuild_current_atlas();
}

bool add_needed_glyphs() {
    const std::vector<char32_t> more = take_needed_glyphs();
    if (more.empty() && !wanted_face_missing()) return false;
    add_glyphs(more);
    rebuild_current_atlas();
    return true;
}

struct FontAtlasBuild::Built {
    struct Free {
        void operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }
    };
    std::unique_ptr<ImFontAtlas, Free> atlas;
    BuiltFaces faces;
};

FontAtlasBuild::FontAtlasBuild(float pixel_size)
    : built_(std::async(std::launch::async, [pixel_size] {
          take_glyphs_to_build(pixel_size);
          auto built = std::make_unique<Built>();
          built->atlas.reset(IM_NEW(ImFontAtlas));
          built->faces = build_atlas(*built->atlas);
          return built;
      })) {}

FontAtlasBuild::~FontAtlasBuild() {
    if (built_.valid()) built_.wait();
}

void FontAtlasBuild::create_gui_context() {
    std::unique_ptr<Built> built = built_.get();
    ImFontAtlas& atlas = *built->atlas;
    ImGuiContext* context = ImGui::CreateContext(built->atlas.release());
    // Freed with the context, like an atlas the context made itself.
    context->FontAtlasOwnedByContext = true;
    install_faces(atlas, built->faces);
}

}  // namespace narvo
