#pragma once

// The text that the tolerant DBC reader works on: the input with the repairs
// made so far, and the way back from a position in it to the same place in the
// input (so that errors and unread rests quote the file as written). The input is
// copied once, at the first repair; every repair then only moves characters
// within its own line, so repairing any number of lines stays linear.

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

    // Removes `count` characters at `pos` while the text after them stays where it
    // is: the part of the line from `line_start` up to `pos` moves right, and
    // blanks take its place in front of the line. Costs the length of that part,
    // so that repairing many lines of a large file stays linear.
    void erase_in_line(std::size_t line_start, std::size_t pos, std::size_t count);

    // Puts `ch` in place of the character at `pos`; every other character keeps its place.
    void replace(std::size_t pos, char ch);

    // The position in the input of the character at `pos` of the current text.
    // Blanks that a repair put in front of a line give the place of the repair.
    [[nodiscard]] std::size_t original_position(std::size_t pos) const;

private:
    struct Edit {
        std::size_t start;  // line start
        std::size_t pos;    // first removed character
        std::size_t count;  // characters removed
    };

    void start_editing();

    std::string_view original_;
    std::string text_;
    bool edited_ = false;
    std::vector<Edit> edits_;  // in the order they were made
};

}  // namespace narvo
