// The window's font atlas: building it at start-up (the program's own glyphs,
// rasterised into the texture the renderer uploads) and growing it when text
// needs characters it lacks (a line of Korean text).

#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "app/window/fonts.hpp"
#include "base/glyph_demand.hpp"

namespace {

void build_texture(benchmark::State& state) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    state.counters["glyphs"] = double(ImGui::GetIO().Fonts->Fonts[0]->Glyphs.Size);
    state.counters["texture_kB"] = double(width) * height * 4 / 1024.0;
}

void BM_StartAtlas(benchmark::State& state) {
    for (auto _ : state) {
        ImGui::CreateContext();
        narvo::setup_fonts(15.0f);
        build_texture(state);
        ImGui::DestroyContext();
    }
}
BENCHMARK(BM_StartAtlas)->Unit(benchmark::kMillisecond);

// Each round asks for 20 Hangul syllables the atlas has not seen.
void BM_GrowByALineOfKorean(benchmark::State& state) {
    ImGui::CreateContext();
    narvo::setup_fonts(15.0f);
    char32_t next = 0xAC00;
    for (auto _ : state) {
        std::u32string line;
        for (int i = 0; i < 20; ++i) line += next++;
        std::string utf8;
        for (char32_t c : line) {
            utf8 += char(0xE0 | (c >> 12));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        }
        narvo::need_glyphs(utf8);
        narvo::add_needed_glyphs();
        build_texture(state);
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_GrowByALineOfKorean)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
