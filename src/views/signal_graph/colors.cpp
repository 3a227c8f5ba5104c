#include "views/signal_graph/colors.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace narvo {

namespace {

constexpr std::uint32_t kGeneratedHues = 360;

bool same_rgb(const SignalColor& x, const SignalColor& y) { return x.r == y.r && x.g == y.g && x.b == y.b; }

std::uint8_t channel(float fraction) {
    const double v = std::round(static_cast<double>(fraction) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

const std::array<SignalColor, kGraphPaletteSize> kGraphSignalPalette = {{
    {206, 145, 120, 255}, {78, 201, 176, 255},  {197, 134, 192, 255}, {220, 220, 170, 255}, {181, 206, 168, 255},
    {244, 135, 113, 255}, {215, 186, 125, 255}, {86, 156, 214, 255},  {156, 220, 254, 255}, {80, 170, 95, 255},
    {235, 145, 70, 255},  {135, 125, 225, 255}, {230, 95, 150, 255},  {60, 185, 205, 255},  {170, 185, 70, 255},
    {245, 190, 65, 255},  {115, 165, 245, 255}, {205, 105, 215, 255}, {95, 205, 135, 255},  {225, 110, 95, 255},
}};

SignalColor generated_signal_color(std::uint32_t h) {
    const float hue = static_cast<float>((static_cast<std::uint64_t>(h) * 137U) % 360U) / 360.0F;
    const float h6 = std::max((hue - std::trunc(hue)) * 6.0F, 0.0F);
    const int sector = static_cast<int>(std::floor(h6)) % 6;
    const float f = h6 - std::floor(h6);
    constexpr float v = 0.86F;
    constexpr float s = 0.68F;
    const float p = v * (1.0F - s);
    const float q = v * (1.0F - s * f);
    const float t = v * (1.0F - s * (1.0F - f));
    float r = v, g = p, b = q;
    switch (sector) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: break;
    }
    return SignalColor{channel(r), channel(g), channel(b), 255};
}

void assign_graph_signal_colors(std::span<const SignalKey> signals, std::span<const SignalKey> other_sources,
                                SignalColorMap& colors) {
    std::vector<SignalColor> used;
    const auto is_used = [&](const SignalColor& c) {
        return std::any_of(used.begin(), used.end(), [&](const SignalColor& u) { return same_rgb(u, c); });
    };
    std::uint32_t n = 0;
    for (const SignalKey& key : signals) {
        const auto stored = colors.find(key);
        if (stored != colors.end() && !is_used(stored->second)) {
            used.push_back(stored->second);
            ++n;
            continue;
        }
        std::optional<SignalColor> chosen;
        for (std::uint32_t i = 0; i < kGraphPaletteSize && !chosen; ++i) {
            const SignalColor& c = kGraphSignalPalette[(n + i) % kGraphPaletteSize];
            if (!is_used(c)) chosen = c;
        }
        for (std::uint32_t j = 0; j < kGeneratedHues && !chosen; ++j) {
            const SignalColor c = generated_signal_color(n + j);
            if (!is_used(c)) chosen = c;
        }
        const SignalColor color = chosen.value_or(generated_signal_color(n));
        colors[key] = color;
        used.push_back(color);
        ++n;
    }
    for (std::size_t k = 0; k < other_sources.size(); ++k) {
        if (!colors.contains(other_sources[k])) {
            colors[other_sources[k]] = kGraphSignalPalette[(signals.size() + k) % kGraphPaletteSize];
        }
    }
}

}  // namespace narvo
