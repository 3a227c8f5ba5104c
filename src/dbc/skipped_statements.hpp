#pragma once

// The record of the statements that the tolerant DBC reader skips: where each
// stands in the text as written and how it begins.

#include <cstddef>
#include <string>
#include <string_view>

#include "dbc/model.hpp"

namespace narvo {

// The text from `pos` to the end of its line, cut after 60 characters ("…"
// marks the cut), without blanks at its end.
std::string line_quote(std::string_view text, std::size_t pos);

class SkippedStatementRecorder {
public:
    // `text`: the text as written. Statements are recorded in text order.
    explicit SkippedStatementRecorder(std::string_view text) : text_(text) {}

    // Counts the statement that runs from `first` to `last` (positions of its
    // first and last characters in the text) in `dbc`, and lists it while fewer
    // than kListedSkippedStatements are listed.
    void record(DBC& dbc, std::size_t first, std::size_t last);

private:
    std::size_t line_of(std::size_t pos);

    std::string_view text_;
    std::size_t counted_to_ = 0;  // the lines before this position are counted
    std::size_t line_ = 1;        // line of `counted_to_`
};

}  // namespace narvo
