/*
 * Turns editor drafts into DBC text in two stages: all messages are checked first, and only a
 * draft that passes is written, so a refusal leaves no partial text. write_dbc_sections builds the
 * parts and write_dbc_text joins them. Message, signal and node names pass through
 * sanitize_dbc_identifier wherever they are written, so a comment or value description refers to a
 * signal by the same name as its SG_ line. Quoted text is escaped, except units, which lose their
 * quotes instead. The multiplexer mark and an attribute's number definition go in unescaped.
 */
#include "dbc/writer.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "dbc/database.hpp"

namespace narvo {
namespace {

constexpr std::string_view kHeader =
    "VERSION \"Narvo DBC Editor\"\n"
    "\n"
    "NS_ :\n"
    "\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tCAT_DEF_\n\tCAT_\n\tFILTER\n\tBA_DEF_DEF_\n\tEV_DATA_\n"
    "\tENVVAR_DATA_\n\tSGTYPE_\n\tSGTYPE_VAL_\n\tBA_DEF_SGTYPE_\n\tBA_SGTYPE_\n\tSIG_TYPE_REF_\n\tVAL_TABLE_\n"
    "\tSIG_GROUP_\n\tSIG_VALTYPE_\n\tSIGTYPE_VALTYPE_\n\tBO_TX_BU_\n\tBA_DEF_REL_\n\tBA_REL_\n\tBA_DEF_DEF_REL_\n"
    "\tBU_SG_REL_\n\tBU_EV_REL_\n\tBU_BO_REL_\n\tSG_MUL_VAL_\n"
    "\n"
    "BS_:\n"
    "\n";

std::string in_quotes(std::string_view text) { return "\"" + escape_dbc_text(text) + "\""; }

// A signal line names at least one receiver, so an empty or blank list gives the placeholder node.
// The tokens are already identifiers; "ABS, ESP" gives ABS,ESP.
std::string receivers_text(std::string_view receivers) {
    const std::vector<std::string> tokens = dbc_node_tokens(receivers);
    if (tokens.empty()) return std::string(kPlaceholderNode);
    std::string out;
    for (const std::string& token : tokens) {
        if (!out.empty()) out += ',';
        out += token;
    }
    return out;
}

std::string without_quotes(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch != '"') out += ch;
    }
    return out;
}

std::expected<void, std::string> check_message(const DraftMessage& message) {
    const std::string name = sanitize_dbc_identifier(message.name);
    // Names are compared as they will be written: "Speed A" and "Speed-A" both become Speed_A and
    // are refused, as are two names that leave nothing and become Unnamed.
    std::set<std::string> seen;
    for (const DraftSignal& signal : message.signals) {
        const std::string signal_name = sanitize_dbc_identifier(signal.name);
        if (!seen.insert(signal_name).second) {
            return std::unexpected(
                fmt::format("Message {} has two signals named {}; give each signal its own name.", name, signal_name));
        }
        // format_dbc_number would write NaN or inf for such values, so they are refused here.
        for (double value : {signal.factor, signal.offset, signal.min, signal.max}) {
            if (!std::isfinite(value)) {
                return std::unexpected(
                    fmt::format("Signal {} of message {} has a scaling or range that is not a finite number.", signal_name, name));
            }
        }
    }
    return {};
}

std::string signal_line(const DraftSignal& signal) {
    std::string line = " SG_ " + sanitize_dbc_identifier(signal.name);
    const std::string_view mark = trim_unicode(signal.multiplexer);
    if (!mark.empty()) {
        line += ' ';
        line += mark;
    }
    // A little-endian unsigned signal at bit 8 with 16 bits, factor 0.1, offset -40 and range 0 to
    // 100 gives "8|16@1+ (0.1,-40) [0|100]"; big-endian gives @0 and signed gives '-' after it.
    line += fmt::format(" : {}|{}@{}{} ({},{}) [{}|{}] \"{}\" {}\n", signal.start_bit, signal.size,
                        signal.byte_order == ByteOrder::LittleEndian ? '1' : '0', signal.is_signed ? '-' : '+',
                        format_dbc_number(signal.factor), format_dbc_number(signal.offset), format_dbc_number(signal.min),
                        format_dbc_number(signal.max), without_quotes(signal.unit), receivers_text(signal.receivers));
    return line;
}

}  // namespace

std::string sanitize_dbc_identifier(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    std::string out;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        // Reads whole code points, so a letter outside ASCII is dropped as one and white space
        // outside ASCII is still seen as such: "Öl" gives l.
        const char32_t c = utf8_next(trimmed, pos);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            out += static_cast<char>(c);
        } else if (c == '-' || is_unicode_white_space(c)) {
            out += '_';
        }
    }
    if (out.empty()) return "Unnamed";
    // Tests the result rather than the input, as dropped characters can bring a digit to the
    // front: "%5V" gives _5V.
    if (out.front() >= '0' && out.front() <= '9') out.insert(out.begin(), '_');
    return out;
}

std::string format_dbc_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value - std::trunc(value) == 0.0) return fmt::format("{:.0f}", value);
    // The nine decimals are cut back in two passes, zeros first and then the point: 0.1 goes from
    // 0.100000000 to 0.1, and 1e-12 from 0.000000000 over "0." to 0. One pass over both characters
    // would run on into the whole part and turn 10.000000000 into 1.
    std::string text = fmt::format("{:.9f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string escape_dbc_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r') {
            // DBC text has line feeds only: a carriage return ends a line like a line feed.
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else {
            out += ch;
        }
    }
    return out;
}

std::vector<std::string> dbc_node_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without the limit to the text's size, npos + 1 would wrap to 0 and the loop would start
        // again; with it, the last piece moves start past the end. In "A, B" the empty piece
        // between comma and blank is skipped.
        const std::size_t end = std::min(text.find_first_of(", ", start), text.size());
        const std::string_view piece = trim_unicode(text.substr(start, end - start));
        if (!piece.empty()) tokens.push_back(sanitize_dbc_identifier(piece));
        start = end + 1;
    }
    return tokens;
}

std::expected<DbcTextSections, std::string> write_dbc_sections(const std::vector<DraftMessage>& messages,
                                                              const std::vector<std::string>& nodes) {
    for (const DraftMessage& message : messages) {
        if (auto checked = check_message(message); !checked) return std::unexpected(checked.error());
    }
    DbcTextSections out;
    out.header = kHeader;

    std::vector<std::string> node_names;
    for (const std::string& node : nodes) node_names.push_back(sanitize_dbc_identifier(node));
    // The placeholder depends on the given list alone: it is added for an empty list even when
    // messages bring in nodes below.
    if (nodes.empty()) node_names.emplace_back(kPlaceholderNode);
    // Transmitters and receivers join the list, so a node named only in a message is declared as
    // well.
    for (const DraftMessage& message : messages) {
        node_names.push_back(sanitize_dbc_identifier(message.transmitter));
        for (const DraftSignal& signal : message.signals) {
            for (std::string& token : dbc_node_tokens(signal.receivers)) node_names.push_back(std::move(token));
        }
    }
    // unique removes only equal neighbours, so the list has to be sorted first.
    std::sort(node_names.begin(), node_names.end());
    node_names.erase(std::unique(node_names.begin(), node_names.end()), node_names.end());
    out.node_line = "BU_:";
    for (const std::string& name : node_names) out.node_line += " " + name;

    for (const DraftMessage& message : messages) {
        out.message_block += fmt::format("BO_ {} {}: {} {}\n", message.id, sanitize_dbc_identifier(message.name),
                                         message.size, sanitize_dbc_identifier(message.transmitter));
        for (const DraftSignal& signal : message.signals) out.message_block += signal_line(signal);
        out.message_block += '\n';
    }

    // Each group: its statements, then one blank line when the group is not empty.
    std::vector<std::string> comments;
    for (const DraftMessage& message : messages) {
        if (!is_blank(message.comment)) comments.push_back(fmt::format("CM_ BO_ {} {};", message.id, in_quotes(message.comment)));
        for (const DraftSignal& signal : message.signals) {
            if (is_blank(signal.comment)) continue;
            comments.push_back(
                fmt::format("CM_ SG_ {} {} {};", message.id, sanitize_dbc_identifier(signal.name), in_quotes(signal.comment)));
        }
    }

    std::vector<std::string> definitions;
    // The first use of a name, in message order, fixes its definition; labels or a number type
    // given with later uses do not change it.
    std::vector<std::string> defined;
    std::vector<std::string> values;
    for (const DraftMessage& message : messages) {
        for (const DraftAttribute& attribute : message.attributes) {
            if (std::find(defined.begin(), defined.end(), attribute.name) == defined.end()) {
                defined.push_back(attribute.name);
                std::string line = "BA_DEF_ BO_ " + in_quotes(attribute.name);
                // A number definition takes precedence over labels, and an attribute with neither
                // is a STRING.
                if (!attribute.number_definition.empty()) {
                    line += " " + attribute.number_definition + ";";
                } else if (attribute.enum_values.empty()) {
                    line += " STRING;";
                } else {
                    line += " ENUM ";
                    for (std::size_t i = 0; i < attribute.enum_values.size(); ++i) {
                        if (i > 0) line += ',';
                        line += in_quotes(attribute.enum_values[i]);
                    }
                    line += ';';
                }
                definitions.push_back(std::move(line));
            }
            const std::string_view trimmed = trim_unicode(attribute.value);
            // A blank value gives no BA_ statement, but its attribute has been defined above.
            if (trimmed.empty()) continue;
            // Enumeration and number values stand bare and trimmed; a string is quoted with its
            // outer blanks kept.
            const bool bare = !attribute.enum_values.empty() || !attribute.number_definition.empty();
            const std::string value = bare ? std::string(trimmed) : in_quotes(attribute.value);
            values.push_back(fmt::format("BA_ {} BO_ {} {};", in_quotes(attribute.name), message.id, value));
        }
    }

    bool any_descriptions = false;
    std::vector<std::string> descriptions;
    for (const DraftMessage& message : messages) {
        for (const DraftSignal& signal : message.signals) {
            if (!is_blank(signal.value_descriptions)) any_descriptions = true;
            DbcListReader reader(signal.value_descriptions);
            std::string entries;
            // The lines "0 = Off" and "1 = On" become 0 "Off" 1 "On" in one VAL_ statement; a text
            // that yields no pairs gives no statement.
            while (auto entry = split_dbc_list_next(reader)) {
                if (!entries.empty()) entries += ' ';
                entries += entry->first + " " + in_quotes(entry->second);
            }
            if (entries.empty()) continue;
            descriptions.push_back(
                fmt::format("VAL_ {} {} {};", message.id, sanitize_dbc_identifier(signal.name), entries));
        }
    }

    // Keeps owned_statements and owned_block in step: a statement goes into both, while the line
    // feed after it and the blank line after a group go into the block alone.
    const auto add_group = [&out](const std::vector<std::string>& statements, bool blank_after) {
        for (const std::string& statement : statements) {
            out.owned_statements.push_back(statement);
            out.owned_block += statement + "\n";
        }
        if (blank_after) out.owned_block += '\n';
    };
    // Definitions have to precede values: when the text is loaded, DbcDatabase gives a message
    // attribute only the labels defined before it.
    add_group(comments, !comments.empty());
    add_group(definitions, !defined.empty());
    add_group(values, any_descriptions);
    add_group(descriptions, false);
    return out;
}

std::expected<std::string, std::string> write_dbc_text(const std::vector<DraftMessage>& messages,
                                                       const std::vector<std::string>& nodes) {
    auto sections = write_dbc_sections(messages, nodes);
    if (!sections) return std::unexpected(sections.error());
    std::string text = sections->header;
    text.reserve(text.size() + sections->node_line.size() + sections->message_block.size() + sections->owned_block.size() + 2);
    text += sections->node_line;
    text += "\n\n";
    text += sections->message_block;
    text += sections->owned_block;
    return text;
}

}  // namespace narvo
