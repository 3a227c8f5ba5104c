#pragma once

// The text that the tolerant DBC reader works on: the input with the repairs
// made so far, and the way back from a position in it to the same place in the
// input (so that errors and unread rests quote the file as written).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

class RepairedText {
public:
    explicit RepairedText(std::string_view original) : original_(original) {}

    // The current text; the input itself until the first repair.
    [[nodiscard]] std::string_view view() const { return edited_ ? std::string_view(text_) : original_; }
    [[nodiscard]] std::string_view original() const { return original_; }

    // Replaces `count` characters at `pos` of the current text by `with`.
    void replace(std::size_t pos, std::size_t count, std::string_view with);

    // The position in the input of the character at `pos` of the current text.
    // A position inside inserted characters gives the place of the insertion.
    [[nodiscard]] std::size_t original_position(std::size_t pos) const;

private:
    struct Edit {
        std::size_t pos;           // in the current text
        std::size_t original_pos;  // the same place in the input
        std::size_t removed;
        std::size_t inserted;
    };

    std::string_view original_;
    std::string text_;
    bool edited_ = false;
    std::vector<Edit> edits_;  // ordered by position
};

}  // namespace narvo
