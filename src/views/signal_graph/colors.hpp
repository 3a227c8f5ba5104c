#pragma once

// Colours of plotted signals: one window-wide map from signal to colour, kept
// with the project, in which every signal of one graph gets a colour no other
// signal of that graph uses.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "series/source_id.hpp"
#include "widgets/palette.hpp"

namespace narvo {

using SignalColorMap = std::unordered_map<SignalKey, Rgba, SignalKeyHasher>;

inline constexpr std::size_t kGraphPaletteSize = 20;
extern const std::array<Rgba, kGraphPaletteSize> kGraphSignalPalette;

// The colour for hue index `h` once the palette is used up: hue (h x 137 mod
// 360) at value 0.86 and saturation 0.68.
Rgba generated_signal_color(std::uint32_t h);

// Gives every signal of one graph (in selection order) a colour: a stored
// colour is kept unless an earlier signal of the graph already has it; others
// take the first unused palette entry from their position on, then the first
// unused generated colour. `other_sources` (plotted values that are not DBC
// signals) only get palette entries after the signals', when they have none.
void assign_graph_signal_colors(std::span<const SignalKey> signals, std::span<const SignalKey> other_sources,
                                SignalColorMap& colors);

}  // namespace narvo
