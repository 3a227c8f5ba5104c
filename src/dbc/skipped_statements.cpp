/*
 * Keeps a count of all skipped statements and a list of the first ones, with their lines and a
 * short quote. `record` asks `line_of` for the first position and then the last, so with
 * statements in text order the line count carries on from where it stopped.
 */
#include "dbc/skipped_statements.hpp"

#include <algorithm>
#include <string>

#include "base/printable_text.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// Characters of a skipped statement quoted at most.
constexpr std::size_t kQuotedCharacters = 60;

}  // namespace

std::string line_quote(std::string_view text, std::size_t pos) {
    const std::size_t start = pos;
    std::size_t characters = 0;
    while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r' && characters < kQuotedCharacters) {
        utf8_next(text, pos);
        ++characters;
    }
    // Decided before the blanks are trimmed, while `pos` still tells whether the limit or the end
    // of the line stopped the loop.
    const bool cut = pos < text.size() && text[pos] != '\n' && text[pos] != '\r';
    std::size_t end = pos;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::string quote = printable_text(text.substr(start, end - start));
    if (cut) quote += "…";
    return quote;
}

std::size_t SkippedStatementRecorder::line_of(std::size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos < counted_to_) {
        counted_to_ = 0;
        line_ = 1;
    }
    line_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    counted_to_ = pos;
    return line_;
}

void SkippedStatementRecorder::record(DBC& dbc, std::size_t first, std::size_t last) {
    ++dbc.skipped_statement_count;
    if (dbc.skipped_statements.size() >= kListedSkippedStatements) return;
    SkippedStatement skipped;
    skipped.line = line_of(first);
    // A `last` before `first` counts as `first`, so the last line is never below the first.
    skipped.last_line = line_of(std::max(first, last));
    skipped.quote = line_quote(text_, first);
    dbc.skipped_statements.push_back(std::move(skipped));
}

}  // namespace narvo
