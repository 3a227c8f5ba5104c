#pragma once

// The DBC text writer: turns the editor's messages and node list into DBC text
// that our grammar reads back. It writes the header, the node list, messages
// with signals, message and signal comments, message attribute definitions and
// values, and signal value descriptions; nothing else (dbc/splice.hpp keeps the
// rest of a loaded file around it).
//
// Names go through the identifier rule. A message attribute is defined as an
// enumeration when it has labels, as the number type it was loaded with, else
// as a string. A draft that cannot be written as a
// sound DBC is refused with a sentence naming the offending item: two signals
// of one message whose names come out as the same identifier, or a scaling or
// range that is not a finite number.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/draft.hpp"

namespace narvo {

// The identifier rule: trimmed; ASCII letters, digits and '_' kept; white space
// and '-' become '_'; everything else dropped; a leading digit gets '_' in
// front; nothing left gives "Unnamed".
std::string sanitize_dbc_identifier(std::string_view text);

// Factor, offset, minimum and maximum: whole values as decimal integers
// ("-40"), others with at most nine decimals ("0.1", "0.00001", 1e-12 as "0").
std::string format_dbc_number(double value);

// A quoted text's content: backslashes doubled, double quotes escaped, line
// ends written as line feeds.
std::string escape_dbc_text(std::string_view text);

// The writer's text in its parts, each ending with a line feed where not empty.
struct DbcTextSections {
    std::string header;         // VERSION, NS_ and BS_ with their blank lines
    std::string node_line;      // "BU_: ..." without its line feed
    std::string message_block;  // BO_ and SG_ lines with the blank line after each message
    // CM_, BA_DEF_, BA_ and VAL_ statements, one entry per statement (a quoted
    // text may hold line feeds), and the blank lines between the groups.
    std::vector<std::string> owned_statements;
    std::string owned_block;  // the three groups as they stand in the whole text
};

std::expected<DbcTextSections, std::string> write_dbc_sections(const std::vector<DraftMessage>& messages,
                                                              const std::vector<std::string>& nodes);

// The whole DBC text (line feeds only), or the reason the draft cannot be written.
std::expected<std::string, std::string> write_dbc_text(const std::vector<DraftMessage>& messages,
                                                       const std::vector<std::string>& nodes);

// The node tokens of a receivers text: pieces between ',' and ' ', trimmed,
// empty ones skipped, each through the identifier rule.
std::vector<std::string> dbc_node_tokens(std::string_view text);

}  // namespace narvo
