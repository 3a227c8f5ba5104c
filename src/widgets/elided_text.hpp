#pragma once

// Texts cut to the room they are drawn in (Dear ImGui's current font).

#include <string>

namespace narvo {

// The longest start of `text` that fits `width` points, ending in "…" when cut.
std::string elided_text(const std::string& text, float width);

}  // namespace narvo
