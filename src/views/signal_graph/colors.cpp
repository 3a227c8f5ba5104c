/*
 * Gives the signals of a graph their colours, from a fixed palette first and from generated hues
 * once that is used up, and writes them to the shared map. One pass goes through the signals in
 * order while UsedColors records what has been handed out. Colours are compared by RGB alone.
 * Other plotted sources come last and are not checked against the colours in use.
 */
#include "views/signal_graph/colors.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

namespace narvo {

namespace {

// 137 and 360 have no common factor, so 360 indices in a row reach every whole degree once and
// further ones would only repeat.
constexpr std::uint32_t kGeneratedHues = 360;

std::uint8_t channel(float fraction) {
    const double v = std::round(static_cast<double>(fraction) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

const std::array<Rgba, kGraphPaletteSize> kGraphSignalPalette = {{
    {206, 145, 120, 255}, {78, 201, 176, 255},  {197, 134, 192, 255}, {220, 220, 170, 255}, {181, 206, 168, 255},
    {244, 135, 113, 255}, {215, 186, 125, 255}, {86, 156, 214, 255},  {156, 220, 254, 255}, {80, 170, 95, 255},
    {235, 145, 70, 255},  {135, 125, 225, 255}, {230, 95, 150, 255},  {60, 185, 205, 255},  {170, 185, 70, 255},
    {245, 190, 65, 255},  {115, 165, 245, 255}, {205, 105, 215, 255}, {95, 205, 135, 255},  {225, 110, 95, 255},
}};

Rgba generated_signal_color(std::uint32_t h) {
    // The product is taken in 64 bits because a large h would overflow 32. Index 1 gives 137
    // degrees, 2 gives 274 and 3 gives 51.
    const float hue = static_cast<float>((static_cast<std::uint64_t>(h) * 137U) % 360U) / 360.0F;
    const float h6 = std::max((hue - std::trunc(hue)) * 6.0F, 0.0F);
    // The circle is cut into six sectors of 60 degrees, and f is the position within one. For 137
    // degrees h6 is about 2.28, so sector 2 with f near 0.28 gives the colour 70, 219, 112.
    const int sector = static_cast<int>(std::floor(h6)) % 6;
    const float f = h6 - std::floor(h6);
    constexpr float v = 0.86F;
    constexpr float s = 0.68F;
    const float p = v * (1.0F - s);
    const float q = v * (1.0F - s * f);
    const float t = v * (1.0F - s * (1.0F - f));
    // These starting values are the colour of sector 5, which the switch leaves to its default.
    float r = v, g = p, b = q;
    switch (sector) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: break;
    }
    return Rgba{channel(r), channel(g), channel(b), 255};
}

namespace {

std::uint32_t rgb_of(const Rgba& c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// The distinct colours of a palette, by RGB.
std::unordered_set<std::uint32_t> rgb_set(auto&& colors) {
    std::unordered_set<std::uint32_t> out;
    for (const Rgba& c : colors) out.insert(rgb_of(c));
    return out;
}

// The colours given out so far in one assignment pass. It also counts how
// many of the fixed palette and of the generated hues are taken, so a graph
// with thousands of signals stops searching once both are exhausted instead
// of testing each candidate again for every signal.
class UsedColors {
public:
    [[nodiscard]] bool contains(const Rgba& c) const { return rgb_.contains(rgb_of(c)); }
    void add(const Rgba& c) {
        const std::uint32_t rgb = rgb_of(c);
        // A colour already present is not counted again, so the counters stay comparable with the
        // sizes of the sets.
        if (!rgb_.insert(rgb).second) return;
        if (palette().contains(rgb)) ++palette_taken_;
        if (hues().contains(rgb)) ++hues_taken_;
    }
    [[nodiscard]] bool palette_left() const { return palette_taken_ < palette().size(); }
    [[nodiscard]] bool hues_left() const { return hues_taken_ < hues().size(); }

private:
    static const std::unordered_set<std::uint32_t>& palette() {
        static const auto set = rgb_set(kGraphSignalPalette);
        return set;
    }
    // Hues that round to the same bytes are one entry here, so hues_left counts distinct colours
    // rather than indices.
    static const std::unordered_set<std::uint32_t>& hues() {
        static const auto set = [] {
            std::vector<Rgba> all;
            for (std::uint32_t h = 0; h < kGeneratedHues; ++h) all.push_back(generated_signal_color(h));
            return rgb_set(all);
        }();
        return set;
    }
    std::unordered_set<std::uint32_t> rgb_;
    std::size_t palette_taken_ = 0;
    std::size_t hues_taken_ = 0;
};

}  // namespace

void assign_graph_signal_colors(std::span<const SignalKey> signals, std::span<const SignalKey> other_sources,
                                SignalColorMap& colors) {
    UsedColors used;
    // Goes up for kept and new colours alike, so it equals the signal's position and sets where
    // its search begins.
    std::uint32_t n = 0;
    for (const SignalKey& key : signals) {
        const auto stored = colors.find(key);
        if (stored != colors.end() && !used.contains(stored->second)) {
            used.add(stored->second);
            ++n;
            continue;
        }
        std::optional<Rgba> chosen;
        for (std::uint32_t i = 0; i < kGraphPaletteSize && !chosen && used.palette_left(); ++i) {
            // The search wraps: signal 5 tries entries 5 to 19 and then 0 to 4.
            const Rgba& c = kGraphSignalPalette[(n + i) % kGraphPaletteSize];
            if (!used.contains(c)) chosen = c;
        }
        for (std::uint32_t j = 0; j < kGeneratedHues && !chosen && used.hues_left(); ++j) {
            const Rgba c = generated_signal_color(n + j);
            if (!used.contains(c)) chosen = c;
        }
        // With the palette and the hues both used up, colours repeat and the signal takes the hue
        // of its own position.
        const Rgba color = chosen.value_or(generated_signal_color(n));
        if (stored != colors.end()) {
            stored->second = color;
        } else {
            colors.emplace(key, color);
        }
        used.add(color);
        ++n;
    }
    for (std::size_t k = 0; k < other_sources.size(); ++k) {
        if (!colors.contains(other_sources[k])) {
            // With 18 signals, three further sources without a colour take entries 18, 19 and 0.
            colors[other_sources[k]] = kGraphSignalPalette[(signals.size() + k) % kGraphPaletteSize];
        }
    }
}

}  // namespace narvo
