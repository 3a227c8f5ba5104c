#include "dbc/line_repairs.hpp"

#include <array>
#include <string>
#include <string_view>

namespace narvo {
namespace {

bool is_line_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The line from `start` up to its line end (a carriage return before the line
// feed is not part of it).
std::string_view line_at(std::string_view text, std::size_t start) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
}

// "// text" behind a statement, outside double quotes, is a comment up to the
// end of the line: it is removed together with the blanks before it. A statement
// whose quoted text spans lines is followed to the line where its quotes close.
bool drop_trailing_comment(RepairedText& text, std::size_t start) {
    const std::string_view view = text.view();
    bool quoted = false;
    for (std::size_t pos = start; pos < view.size(); ++pos) {
        const char ch = view[pos];
        if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && ch == '\n') {
            return false;
        } else if (!quoted && ch == '/' && pos + 1 < view.size() && view[pos + 1] == '/') {
            std::size_t from = pos;
            while (from > start && is_line_blank(view[from - 1])) --from;
            text.erase_in_line(start, from, line_at(view, pos).size() + (pos - from));
            return true;
        }
    }
    return false;
}

// Receivers of a signal separated by a comma followed by blanks ("A, B"): the
// blanks after each comma behind the unit's closing quote are removed.
bool join_receivers_after_comma(RepairedText& text, std::size_t start) {
    const std::string_view line = line_at(text.view(), start);
    const std::size_t unit_end = line.rfind('"');
    if (!line.starts_with("SG_ ") || unit_end == std::string_view::npos) return false;
    bool changed = false;
    std::size_t comma = line.find(',', unit_end);
    while (comma != std::string_view::npos) {
        std::size_t after = comma + 1;
        while (after < line.size() && is_line_blank(line[after])) ++after;
        if (after > comma + 1) {
            // Only the part of the line in front of the blanks moves; what follows
            // them keeps its place, so the search goes on from there.
            text.erase_in_line(start, start + comma + 1, after - comma - 1);
            changed = true;
        }
        comma = line.find(',', after);
    }
    return changed;
}

// An environment variable's access type with the string flag 0x8000 set
// ("DUMMY_NODE_VECTOR8000" to "DUMMY_NODE_VECTOR8003", written for string
// variables) is read as its access type alone.
bool drop_string_flag_of_access_type(RepairedText& text, std::size_t start) {
    constexpr std::string_view kFlagged = "DUMMY_NODE_VECTOR800";
    const std::string_view line = line_at(text.view(), start);
    if (!line.starts_with("EV_ ")) return false;
    const std::size_t at = line.find(kFlagged);
    const std::size_t digit = at + kFlagged.size();
    if (at == std::string_view::npos || digit + 1 >= line.size()) return false;
    if (line[digit] < '0' || line[digit] > '3' || line[digit + 1] != ' ') return false;
    text.erase_in_line(start, start + at + kFlagged.size() - 3, 3);
    return true;
}

// A signal type's value table after a comma ("0, Gear;", as the format writes
// it): the comma behind the unit's closing quote is read as a blank.
bool blank_comma_before_value_table(RepairedText& text, std::size_t start) {
    const std::string_view line = line_at(text.view(), start);
    const std::size_t unit_end = line.rfind('"');
    if (!line.starts_with("SGTYPE_ ") || unit_end == std::string_view::npos) return false;
    const std::size_t comma = line.find(',', unit_end);
    if (comma == std::string_view::npos) return false;
    text.replace(start + comma, ' ');
    return true;
}

}  // namespace

bool repair_stopped_line(RepairedText& text, std::size_t start) {
    using Repair = bool (*)(RepairedText&, std::size_t);
    static constexpr std::array<Repair, 4> kRepairs = {
        drop_trailing_comment,
        join_receivers_after_comma,
        drop_string_flag_of_access_type,
        blank_comma_before_value_table,
    };
    if (start >= text.view().size()) return false;
    for (const Repair repair : kRepairs) {
        if (repair(text, start)) return true;
    }
    return false;
}

}  // namespace narvo
