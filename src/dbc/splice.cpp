/*
 * Rebuilds a DBC text by walking the loaded lines one statement at a time and gathering views of
 * the lines to keep. The writer's messages go where the first BO_ statement stood, and its other
 * statements go before the first tail anchor. A section that finds no place in the loaded text is
 * added when the pieces are joined: the node line at the top, the messages and then the owned
 * statements at the end. The index `i` moves by whole statements, so a keyword inside a quoted
 * text that spans lines is not taken for a statement.
 */
#include "dbc/splice.hpp"

#include <vector>

#include "base/text_trim.hpp"

namespace narvo {
namespace {

std::string_view left_trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r\n\f\v");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

// The lines are views into `text` without their line ends. A final line feed adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Whether the line leaves a quoted text open (a backslash escapes the next character).
bool leaves_quote_open(std::string_view line, bool open) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (open && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            open = !open;
        }
    }
    return open;
}

// The index one past the last line of the statement that begins at `first`. A
// quote that never closes ends the statement with its own line.
std::size_t statement_end_line(const std::vector<std::string_view>& lines, std::size_t first) {
    bool open = leaves_quote_open(lines[first], false);
    std::size_t next = first + 1;
    while (open && next < lines.size()) open = leaves_quote_open(lines[next++], true);
    return open ? first + 1 : next;
}

bool is_tail_anchor(std::string_view line) {
    for (std::string_view keyword : {"SIG_TYPE_REF_", "SIG_GROUP_", "SIG_VALTYPE_", "SG_MUL_VAL_"}) {
        if (line.starts_with(keyword)) return true;
    }
    return false;
}

// Node names that a file continues on indented lines after its BU_ line.
bool is_node_continuation(std::string_view line) {
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) return false;
    const std::string_view rest = left_trimmed(line);
    if (rest.empty()) return false;
    for (char ch : rest) {
        const bool identifier = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!identifier && ch != ' ' && ch != '\t') return false;
    }
    // An indented SG_ line belongs to a message, not to the node names.
    return !rest.starts_with("SG_");
}

}  // namespace

bool is_editor_owned_line(std::string_view line) {
    if (line.size() >= 8 && (line.starts_with("CM_ BO_ ") || line.starts_with("CM_ SG_ "))) return true;
    if (line.size() >= 12 && line.starts_with("BA_DEF_ BO_ ")) return true;
    if (line.size() >= 5 && line.starts_with("BA_ \"") && line.find(" BO_ ") != std::string_view::npos) return true;
    if (line.starts_with("VAL_ ")) {
        const std::string_view rest = left_trimmed(line.substr(5));
        return !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
    }
    return false;
}

std::string splice_dbc_text(std::string_view loaded_text, const DbcTextSections& sections) {
    const std::string_view message_block = trim_ascii(sections.message_block);
    std::string owned_block;
    for (const std::string& statement : sections.owned_statements) {
        if (!owned_block.empty()) owned_block += '\n';
        owned_block += statement;
    }
    const bool owned_blank = is_blank(owned_block);

    // These are views into the loaded text, the sections and `owned_block`, so none of them may
    // change before the pieces are joined below.
    std::vector<std::string_view> out;
    bool owned_placed = false;
    bool node_line_met = false;
    bool messages_met = false;
    const std::vector<std::string_view> lines = split_lines(loaded_text);
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        const std::string_view trimmed = left_trimmed(line);
        const std::size_t end = statement_end_line(lines, i);
        // Tested on the line as it stands, so an indented keyword is no anchor. The anchor line
        // itself is still handled below like any other.
        if (!owned_placed && is_tail_anchor(line)) {
            if (!owned_blank) {
                out.push_back(owned_block);
                out.push_back("");
            }
            owned_placed = true;
        }
        if (trimmed.starts_with("BU_:")) {
            out.push_back(sections.node_line);
            node_line_met = true;
            i = end;
            while (i < lines.size() && is_node_continuation(lines[i])) ++i;
            continue;
        }
        if (trimmed.starts_with("BO_ ")) {
            // The block holds all messages, so it goes in once and the later BO_ statements are
            // only dropped.
            if (!messages_met) out.push_back(message_block);
            messages_met = true;
            i = end;
            // The signals and the blank lines behind a message go with it; the first other line
            // ends the run and is handled by the outer loop.
            while (i < lines.size()) {
                const std::string_view next = left_trimmed(lines[i]);
                if (!next.empty() && !next.starts_with("SG_ ")) break;
                i = statement_end_line(lines, i);
            }
            continue;
        }
        // Owned statements are dropped wherever they stand, since their new text comes in one
        // block.
        if (!is_editor_owned_line(trimmed)) {
            for (std::size_t k = i; k < end; ++k) out.push_back(lines[k]);
        }
        i = end;
    }

    // The text ends with one line feed, whatever blank lines the loaded text ended with.
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    std::string text;
    if (!node_line_met) text += sections.node_line + "\n";
    for (const std::string_view piece : out) {
        text += piece;
        text += '\n';
    }
    if (!messages_met && !message_block.empty()) {
        text += '\n';
        text += message_block;
        text += '\n';
    }
    if (!owned_placed && !owned_blank) {
        text += '\n';
        text += owned_block;
        text += '\n';
    }
    return text;
}

}  // namespace narvo
