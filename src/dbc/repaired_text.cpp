/*
 * Repairs a private copy of the text without changing its length, so only the recorded shifts,
 * undone newest first, are needed to map a position back.
 */
#include "dbc/repaired_text.hpp"

#include <algorithm>
#include <ranges>

namespace narvo {

void RepairedText::start_editing() {
    if (edited_) return;
    text_.assign(original_);
    edited_ = true;
}

void RepairedText::erase_in_line(std::size_t line_start, std::size_t pos, std::size_t count) {
    start_editing();
    pos = std::min(pos, text_.size());
    line_start = std::min(line_start, pos);
    count = std::min(count, text_.size() - pos);
    if (count == 0) return;
    // Source and target overlap with the target to the right; a forward copy could overwrite
    // characters not yet read.
    std::copy_backward(text_.begin() + static_cast<std::ptrdiff_t>(line_start),
                       text_.begin() + static_cast<std::ptrdiff_t>(pos),
                       text_.begin() + static_cast<std::ptrdiff_t>(pos + count));
    std::fill_n(text_.begin() + static_cast<std::ptrdiff_t>(line_start), count, ' ');
    edits_.push_back(Edit{line_start, pos, count});
}

void RepairedText::replace(std::size_t pos, char ch) {
    start_editing();
    if (pos < text_.size()) text_[pos] = ch;
}

std::size_t RepairedText::original_position(std::size_t pos) const {
    // Undo the edits from the latest to the first.
    for (const Edit& edit : std::views::reverse(edits_)) {
        // Positions outside the shifted stretch did not move. With start 0, pos 4 and count 2,
        // position 5 maps to 3 and 6 stays 6.
        if (pos < edit.start || pos >= edit.pos + edit.count) continue;
        pos = pos < edit.start + edit.count ? edit.start : pos - edit.count;
    }
    return std::min(pos, original_.size());
}

}  // namespace narvo
