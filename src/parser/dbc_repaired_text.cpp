/*
 * Applies replacements to a copy of a text, made at the first edit, and keeps a list of them
 * ordered by position so that places in the edited text can be traced back to the original.
 */
#include "parser/dbc_repaired_text.hpp"

#include <algorithm>

namespace narvo {

void RepairedText::replace(std::size_t pos, std::size_t count, std::string_view with) {
    if (!edited_) {
        text_.assign(original_);
        edited_ = true;
    }
    pos = std::min(pos, text_.size());
    count = std::min(count, text_.size() - pos);
    // Has to be worked out before the new edit enters the list.
    const std::size_t original_pos = original_position(pos);
    const auto later = std::ranges::find_if(edits_, [pos](const Edit& edit) { return edit.pos > pos; });
    for (auto it = later; it != edits_.end(); ++it) it->pos = it->pos + with.size() - count;
    edits_.insert(later, Edit{pos, original_pos, count, with.size()});
    text_.replace(pos, count, with);
}

std::size_t RepairedText::original_position(std::size_t pos) const {
    const auto after = std::ranges::find_if(edits_, [pos](const Edit& edit) { return edit.pos > pos; });
    if (after == edits_.begin()) return std::min(pos, original_.size());
    const Edit& edit = *std::prev(after);
    if (pos < edit.pos + edit.inserted) return edit.original_pos;
    // Replacing the space of "ab cd" by "---" gives "ab---cd": position 5 maps to 2 + 1 + (5 - 2 -
    // 3) = 3, the "c"; position 3 lies in the insertion and maps to 2.
    return std::min(edit.original_pos + edit.removed + (pos - edit.pos - edit.inserted), original_.size());
}

}  // namespace narvo
