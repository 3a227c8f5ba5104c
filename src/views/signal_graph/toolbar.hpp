#pragma once

// Texts of the graph toolbar that follow from the graph's state.

#include <string>
#include <vector>

#include "plot/view.hpp"

namespace narvo {

enum class ReadoutKind { T1, T2, Delta, Hint };
struct ReadoutItem {
    ReadoutKind kind;
    std::string text;
};

// The delta-time cursor readout: the set cursors' times, their signed
// difference, or a hint on what to click.
std::vector<ReadoutItem> delta_cursor_readout(const plot::DeltaCursors& cursors);

// "📌(07)": the bookmark button with the bookmark count.
std::string bookmark_button_label(std::size_t count);

}  // namespace narvo
