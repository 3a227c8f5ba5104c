#pragma once

// Palette colours as Dear ImGui takes them.

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "widgets/palette.hpp"

namespace narvo {

constexpr ImU32 to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec4 to_imgui_vec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

// Every channel, alpha included, multiplied and rounded.
inline ImU32 scaled_color(ImU32 color, float factor) {
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float channel = static_cast<float>((color >> shift) & 0xFF) * factor;
        out |= static_cast<ImU32>(std::clamp(std::lround(channel), 0L, 255L)) << shift;
    }
    return out;
}

}  // namespace narvo
