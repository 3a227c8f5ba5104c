#pragma once

// Palette colours as Dear ImGui takes them.

#include <imgui.h>

#include "widgets/palette.hpp"

namespace narvo {

constexpr ImU32 to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }
inline ImVec4 to_imgui_vec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

}  // namespace narvo
