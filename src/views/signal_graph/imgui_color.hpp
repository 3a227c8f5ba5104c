#pragma once

// A signal's colour as Dear ImGui packs it.

#include <imgui.h>

#include "views/signal_graph/colors.hpp"

namespace narvo {

inline ImU32 to_imgui(const SignalColor& c) { return IM_COL32(c.r, c.g, c.b, c.a); }

}  // namespace narvo
