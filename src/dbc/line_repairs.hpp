#pragma once

// Repairs of lines that other tools write in forms the DBC grammar does not
// read. The tolerant reader calls them only at the line where the reading
// stopped, so text that the grammar reads is never changed.

#include <cstddef>

#include "dbc/repaired_text.hpp"

namespace narvo {

// Applies the first repair that fits the line starting at `start` (the first
// non-blank character where the reading stopped). Returns whether the text changed.
bool repair_stopped_line(RepairedText& text, std::size_t start);

}  // namespace narvo
