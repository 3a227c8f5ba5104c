#pragma once

// The lookup popup of the prompt bar (drawing code): the header and the rows
// of the candidates, in a window of its own above the tab.

#include <cstddef>
#include <optional>
#include <vector>

#include "views/ai/prompt_lookup.hpp"

namespace narvo {

// Draws the popup at `rect`; gives the row clicked in this frame.
std::optional<std::size_t> show_lookup_popup(const LookupRect& rect, const std::vector<LookupCandidate>& rows,
                                             std::size_t highlighted, LookupKind kind, const AiPromptMetrics& metrics);

}  // namespace narvo
