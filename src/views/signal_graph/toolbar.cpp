#include "views/signal_graph/toolbar.hpp"

#include <fmt/format.h>

namespace narvo {

std::vector<ReadoutItem> delta_cursor_readout(const plot::DeltaCursors& cursors) {
    std::vector<ReadoutItem> out;
    if (cursors.t1) out.push_back({ReadoutKind::T1, fmt::format("T1 {:.6f}s", *cursors.t1)});
    if (cursors.t2) out.push_back({ReadoutKind::T2, fmt::format("T2 {:.6f}s", *cursors.t2)});
    if (cursors.t1 && cursors.t2) {
        out.push_back({ReadoutKind::Delta, fmt::format("\u0394T {:.6f}s", *cursors.t2 - *cursors.t1)});
    } else if (cursors.t1) {
        out.push_back({ReadoutKind::Hint, "click graph to set T2, drag to move cursor"});
    } else if (cursors.t2) {
        out.push_back({ReadoutKind::Hint, "click graph to set T1, drag to move cursor"});
    } else {
        out.push_back({ReadoutKind::Hint, "click graph to set T1/T2, drag cursors to measure \u0394T"});
    }
    return out;
}

std::string bookmark_button_label(std::size_t count) { return fmt::format("\U0001F4CC({:02})", count); }

}  // namespace narvo
