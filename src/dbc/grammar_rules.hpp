#pragma once

// Private token and line rules of the DBC grammar. A rule returns true when it
// matched and advanced the cursor; on false the cursor's failure is set and the
// caller puts the position back. A fatal failure stops the whole grammar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/model.hpp"

namespace narvo::dbc_rules {

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;
    // The latest failure: where the failing step was tried and what it expected.
    std::size_t fail_pos = 0;
    GrammarCode fail_code = GrammarCode::Tag;
    bool fatal = false;
    // Reading a file of another tool: tabs stand wherever a space may, blanks may
    // stand before ":" and ";" and at the end of a line, names may start with a
    // digit, and a few line forms of other tools are read (see the rules).
    bool lenient = false;
    // Reading past statements that no rule reads: a malformed number fails its
    // statement like any other mismatch instead of stopping the grammar. The first
    // such failure is kept in `first_fatal`.
    bool skipping = false;
    struct FatalFailure {
        std::size_t pos = 0;
        GrammarCode code = GrammarCode::Tag;
    };
    std::optional<FatalFailure> first_fatal;

    [[nodiscard]] bool at_end() const { return pos >= text.size(); }
    [[nodiscard]] char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    [[nodiscard]] std::string_view rest() const { return text.substr(pos); }

    bool fail(GrammarCode code) { return fail_at(pos, code); }
    bool fail_at(std::size_t at, GrammarCode code) {
        fail_pos = at;
        fail_code = code;
        return false;
    }
    bool fail_fatal(std::size_t at, GrammarCode code) {
        if (!first_fatal) first_fatal = FatalFailure{at, code};
        if (!skipping) fatal = true;
        return fail_at(at, code);
    }
};

// Tokens.
void blank_run(Cursor& c);
bool gap(Cursor& c);
void optional_gap(Cursor& c);
void optional_blanks(Cursor& c);
bool indent(Cursor& c);
bool line_end(Cursor& c);
bool keyword(Cursor& c, std::string_view word);  // "Tag"
bool character(Cursor& c, char ch);              // "Char"
bool dbc_identifier(Cursor& c, std::string& out);
bool quoted_text(Cursor& c, std::string& out);
bool unsigned_number(Cursor& c, std::uint64_t& out);
bool message_id_number(Cursor& c, MessageId& out);
bool signed_number(Cursor& c, std::int64_t& out);
bool real_number(Cursor& c, double& out);
bool identifier_list(Cursor& c, std::vector<std::string>& out);
bool receiver_list(Cursor& c, std::vector<std::string>& out);
bool value_pair(Cursor& c, ValDescription& out);
// The ";" that ends a CM_ or VAL_ statement; when lenient, a line end without it.
bool statement_semicolon(Cursor& c);
bool byte_order_mark(Cursor& c, ByteOrder& out);
bool value_type_mark(Cursor& c, ValueType& out);

// Line rules (each starts with its own blank_run).
bool version_line(Cursor& c, Version& out);
bool new_symbols_block(Cursor& c, std::vector<Symbol>& out);
bool bit_timing_line(Cursor& c, std::vector<Baudrate>& out);
bool node_line(Cursor& c, Node& out);
bool value_table_line(Cursor& c, ValueTable& out);
bool signal_line(Cursor& c, Signal& out);
bool message_block(Cursor& c, Message& out);
bool message_transmitter_line(Cursor& c, MessageTransmitter& out);
bool environment_variable_line(Cursor& c, EnvironmentVariable& out);
bool environment_variable_data_line(Cursor& c, EnvironmentVariableData& out);
bool signal_type_line(Cursor& c, SignalType& out);
bool comment_line(Cursor& c, Comment& out);
bool attribute_definition_line(Cursor& c, AttributeDefinition& out);
bool attribute_default_line(Cursor& c, AttributeDefault& out);
bool attribute_value_line(Cursor& c, AttributeValueForObject& out);
bool value_description_line(Cursor& c, ValueDescription& out);
bool signal_type_ref_line(Cursor& c, SignalTypeRef& out);
bool signal_group_line(Cursor& c, SignalGroups& out);
bool signal_value_type_line(Cursor& c, SignalExtendedValueTypeList& out);
bool extended_multiplex_line(Cursor& c, ExtendedMultiplex& out);

// Forms written by other tools, read only where the rules above stopped.
// A quoted text in which \" stands for a double quote.
bool quoted_text_with_escaped_quotes(Cursor& c, std::string& out);
// A CM_ line whose comment text is such a quoted text.
bool comment_line_with_escaped_quotes(Cursor& c, Comment& out);

// Applies `rule` repeatedly, appending each item; ends in front of the first line
// that does not fit. Returns false only on a fatal failure.
template <typename T, typename Rule>
bool repeat_lines(Cursor& c, std::vector<T>& out, Rule rule) {
    for (;;) {
        const std::size_t start = c.pos;
        T item{};
        if (!rule(c, item)) {
            if (c.fatal) return false;
            c.pos = start;
            return true;
        }
        out.push_back(std::move(item));
    }
}

// Reads a separated list: item (sep item)*. An item or separator that fails
// recoverably ends the list in front of it. Returns false only on a fatal failure.
template <typename Item, typename Sep>
bool separated_list(Cursor& c, Item item, Sep separator) {
    std::size_t start = c.pos;
    if (!item(c)) {
        c.pos = start;
        return !c.fatal;
    }
    for (;;) {
        start = c.pos;
        if (!separator(c) || !item(c)) {
            c.pos = start;
            return !c.fatal;
        }
    }
}

}  // namespace narvo::dbc_rules
