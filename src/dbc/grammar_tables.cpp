// Line rules of value tables, environment variables, signal types, comments,
// attribute definitions, defaults and values, and value descriptions.

#include "dbc/grammar_rules.hpp"

#include "base/text_trim.hpp"

namespace narvo::dbc_rules {
namespace {

// Entries up to and including the closing semicolon. `spaced` requires a gap
// before every entry (VAL_); otherwise spaces before an entry are optional.
bool value_pair_list(Cursor& c, std::vector<ValDescription>& out, bool spaced) {
    // Each round first looks for the end of the list and only then reads one pair, so a list
    // without entries is valid. For ' 0 "Off" 1 "On" ;' two rounds add a pair and the third takes
    // the semicolon. On false the pairs read so far stay in the output.
    for (;;) {
        const std::size_t start = c.pos;
        optional_gap(c);
        if (c.peek() == ';' && !c.at_end()) {
            ++c.pos;
            return true;
        }
        // Files of other tools end a list at the line end without its ";".
        if (c.lenient && statement_semicolon(c)) return true;
        // The search for the end has already passed the blanks. Without going back, the gap that a
        // spaced list demands would fail in front of each entry.
        c.pos = start;
        if (spaced) {
            if (!gap(c)) return false;
        } else {
            optional_gap(c);
        }
        ValDescription pair;
        if (!value_pair(c, pair)) return false;
        out.push_back(std::move(pair));
    }
}

// A real number, else a quoted text.
bool attribute_value_token(Cursor& c, AttributeValue& out) {
    double number = 0.0;
    // The number is tried first and a failed real_number does not move the cursor, so the quoted
    // text starts at the same place. The quotes decide the type: 100 becomes a double, "100" a
    // string.
    if (real_number(c, number)) {
        out = number;
        return true;
    }
    // An exponent without digits, as in 1e, must stop the grammar; trying the quoted text would
    // replace that failure with another. While skipping, fatal stays false and the attempt goes
    // on.
    if (c.fatal) return false;
    std::string text;
    if (!quoted_text(c, text)) return false;
    out = std::move(text);
    return true;
}

// One of the digits '0'..('0' + count - 1); its value.
bool digit_choice(Cursor& c, int count, int& out) {
    const char ch = c.peek();
    // The end is tested as well as the range. With a count of 3 the digits 0, 1 and 2 pass. The
    // count must not exceed 10, or characters behind '9' would pass too.
    if (c.at_end() || ch < '0' || ch >= '0' + count) return c.fail(GrammarCode::Tag);
    out = ch - '0';
    ++c.pos;
    return true;
}

bool access_node_list(Cursor& c, std::vector<AccessNode>& out) {
    return separated_list(
        c,
        [&](Cursor& cur) {
            // Tested before the name rule, which would accept this word as an ordinary node name.
            // A default AccessNode stands for it, and 10 is the length of the word.
            if (cur.rest().starts_with("VECTOR_XXX")) {
                cur.pos += 10;
                out.push_back(AccessNode{});
                return true;
            }
            std::string name;
            if (!dbc_identifier(cur, name)) return false;
            out.push_back(AccessNode{std::move(name)});
            return true;
        },
        [](Cursor& cur) { return character(cur, ','); });
}

}  // namespace

bool value_table_line(Cursor& c, ValueTable& out) {
    blank_run(c);
    // value_pair_list takes the semicolon itself, so only the line end is left to check here.
    return keyword(c, "VAL_TABLE_") && gap(c) && dbc_identifier(c, out.value_table_name) &&
           value_pair_list(c, out.value_descriptions, false) && line_end(c);
}

bool environment_variable_line(Cursor& c, EnvironmentVariable& out) {
    blank_run(c);
    int type = 0;
    int access = 0;
    // Matches for example EV_ Temp: 0 [-40|120] "C" 20 3 DUMMY_NODE_VECTOR0 A,B; with type 0,
    // initial value 20, id 3 and access 0. The access digit follows its keyword without a gap.
    if (!(keyword(c, "EV_") && gap(c) && dbc_identifier(c, out.env_var_name) && character(c, ':') && gap(c) &&
          digit_choice(c, 3, type) && gap(c) && character(c, '[') && signed_number(c, out.min) &&
          character(c, '|') && signed_number(c, out.max) && character(c, ']') && gap(c) &&
          quoted_text(c, out.unit) && gap(c) && real_number(c, out.initial_value) && gap(c) &&
          signed_number(c, out.ev_id) && gap(c) && keyword(c, "DUMMY_NODE_VECTOR") && digit_choice(c, 4, access) &&
          gap(c) && access_node_list(c, out.access_nodes) && character(c, ';') && line_end(c))) {
        return false;
    }
    // The digits become enumerators by value, so the numbering of EnvType and AccessType has to
    // agree with the file format. digit_choice has already limited them to 0..2 and 0..3.
    out.env_var_type = static_cast<EnvType>(type);
    out.access_type = static_cast<AccessType>(access);
    return true;
}

bool environment_variable_data_line(Cursor& c, EnvironmentVariableData& out) {
    blank_run(c);
    return keyword(c, "ENVVAR_DATA_") && gap(c) && dbc_identifier(c, out.env_var_name) && character(c, ':') &&
           gap(c) && unsigned_number(c, out.data_size) && character(c, ';') && line_end(c);
}

bool signal_type_line(Cursor& c, SignalType& out) {
    blank_run(c);
    // The middle part has the layout of a signal line, but without a start bit. The default value
    // and the name of a value table are both required; a line lacking either fails.
    return keyword(c, "SGTYPE_") && gap(c) && dbc_identifier(c, out.signal_type_name) && character(c, ':') &&
           gap(c) && unsigned_number(c, out.signal_size) && character(c, '@') && byte_order_mark(c, out.byte_order) &&
           value_type_mark(c, out.value_type) && gap(c) && character(c, '(') && real_number(c, out.factor) &&
           character(c, ',') && real_number(c, out.offset) && character(c, ')') && gap(c) && character(c, '[') &&
           real_number(c, out.min) && character(c, '|') && real_number(c, out.max) && character(c, ']') && gap(c) &&
           quoted_text(c, out.unit) && gap(c) && real_number(c, out.default_value) && gap(c) &&
           dbc_identifier(c, out.value_table) && character(c, ';') && line_end(c);
}

namespace {

// A CM_ line whose comment text is read by `quoted`.
template <typename Quoted>
bool comment_line_with(Cursor& c, Comment& out, Quoted quoted) {
    blank_run(c);
    if (!(keyword(c, "CM_") && gap(c))) return false;
    // The word after CM_ picks the one form that is tried. A mismatch later in that form fails the
    // line instead of falling back to a plain comment.
    const std::string_view rest = c.rest();
    bool body = false;
    if (rest.starts_with("BU_")) {
        CommentNode x;
        body = keyword(c, "BU_") && gap(c) && dbc_identifier(c, x.node_name) && gap(c) && quoted(c, x.comment);
        // Assigned before the result is checked, here and in the other branches, so after false
        // the output may hold a partly read comment and must be ignored.
        out = std::move(x);
    } else if (rest.starts_with("BO_")) {
        CommentMessage x;
        body = keyword(c, "BO_") && gap(c) && message_id_number(c, x.message_id) && gap(c) && quoted(c, x.comment);
        out = std::move(x);
    } else if (rest.starts_with("SG_")) {
        CommentSignal x;
        body = keyword(c, "SG_") && gap(c) && message_id_number(c, x.message_id) && gap(c) &&
               dbc_identifier(c, x.signal_name) && gap(c) && quoted(c, x.comment);
        out = std::move(x);
    } else if (rest.starts_with("EV_")) {
        CommentEnvVar x;
        body = keyword(c, "EV_") && gap(c) && dbc_identifier(c, x.env_var_name) && gap(c) && quoted(c, x.comment);
        out = std::move(x);
    } else {
        CommentPlain x;
        body = quoted(c, x.comment);
        out = std::move(x);
    }
    return body && statement_semicolon(c) && line_end(c);
}

}  // namespace

bool comment_line(Cursor& c, Comment& out) { return comment_line_with(c, out, quoted_text); }

// For CM_ "a \"b\" c"; the rule comment_line closes the text at the first escaped quote and then
// fails for want of a semicolon. This one reads it as a "b" c.
bool comment_line_with_escaped_quotes(Cursor& c, Comment& out) {
    return comment_line_with(c, out, quoted_text_with_escaped_quotes);
}

namespace {

bool is_definition_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The parts of a definition's text: the quoted name at its start, the value type
// after it and, for an ENUM type, every quoted label in order (whatever stands
// between them). A text without a quoted name has none of them.
void read_definition_parts(AttributeDefinition& out) {
    // A view into out.text, so that string must not change while the parts are read. The parts
    // themselves are copies.
    std::string_view rest = out.text;
    while (!rest.empty() && is_definition_blank(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with('"')) return;
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return;
    out.name.assign(rest.substr(1, close - 1));
    rest = trim_ascii(rest.substr(close + 1));
    // Holds all that follows the name, not just the type word: the text "Cycle" INT 0 1000 gives
    // the name Cycle and the value type INT 0 1000.
    out.value_type.assign(rest);
    // The size test protects the access to rest[4]. A blank must follow the word, so a longer word
    // that begins with ENUM yields no labels.
    if (!rest.starts_with("ENUM") || rest.size() <= 4 || !is_definition_blank(rest[4])) return;
    rest.remove_prefix(4);
    // Each round takes one pair of quotes and drops everything up to its closing quote: "No","Yes"
    // gives No and Yes. An empty label is kept, and an unpaired quote ends the search.
    for (;;) {
        const std::size_t open = rest.find('"');
        if (open == std::string_view::npos) return;
        const std::size_t end = rest.find('"', open + 1);
        if (end == std::string_view::npos) return;
        out.enum_labels.emplace_back(rest.substr(open + 1, end - open - 1));
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

bool attribute_definition_line(Cursor& c, AttributeDefinition& out) {
    blank_run(c);
    // BA_DEF_DEF_ begins with the same keyword; the gap refuses it because a "D" follows.
    if (!(keyword(c, "BA_DEF_") && gap(c))) return false;
    static constexpr std::pair<std::string_view, AttributeObject> kObjects[] = {
        {"BU_ ", AttributeObject::Node},
        {"SG_ ", AttributeObject::Signal},
        {"EV_ ", AttributeObject::EnvironmentVariable},
        {"BO_ ", AttributeObject::Message},
    };
    out.object = AttributeObject::Plain;
    for (const auto& [word, object] : kObjects) {
        if (c.rest().starts_with(word)) {
            // Steps over the word but not its blank, which the gap then reads together with any
            // further ones, so the stored text starts at the attribute name.
            c.pos += word.size() - 1;
            gap(c);
            out.object = object;
            break;
        }
    }
    // The definition is kept as raw text up to the next semicolon, even across line ends; its
    // parts are picked out afterwards and cannot make the rule fail.
    const std::size_t semicolon = c.text.find(';', c.pos);
    if (semicolon == std::string_view::npos) return c.fail_at(c.text.size(), GrammarCode::Char);
    out.text.assign(c.text.substr(c.pos, semicolon - c.pos));
    read_definition_parts(out);
    c.pos = semicolon + 1;
    return line_end(c);
}

bool attribute_default_line(Cursor& c, AttributeDefault& out) {
    blank_run(c);
    return keyword(c, "BA_DEF_DEF_") && gap(c) && quoted_text(c, out.attribute_name) && gap(c) &&
           attribute_value_token(c, out.attribute_value) && character(c, ';') && line_end(c);
}

bool attribute_value_line(Cursor& c, AttributeValueForObject& out) {
    blank_run(c);
    if (!(keyword(c, "BA_") && gap(c) && quoted_text(c, out.attribute_name) && gap(c))) return false;
    // The object forms are tried in turn from here, behind the attribute name. Each fills a local
    // value and is stored only when it matched, so a failed attempt leaves no trace. A fatal
    // failure skips the remaining attempts.
    const std::size_t start = c.pos;
    bool body = false;
    {
        NetworkNodeAttributeValue x;
        body = keyword(c, "BU_") && gap(c) && dbc_identifier(c, x.node_name) && gap(c) &&
               attribute_value_token(c, x.value);
        if (body) out.attribute_value = std::move(x);
    }
    if (!body && !c.fatal) {
        c.pos = start;
        MessageDefinitionAttributeValue x;
        body = keyword(c, "BO_") && gap(c) && message_id_number(c, x.message_id);
        // Has to be read before the gap consumes the blank. It is not always true after a match,
        // since a lenient gap also accepts "100;" with no blank.
        x.blank_after_id = c.peek() == ' ' || c.peek() == '\t';
        body = body && gap(c);
        if (body) {
            const std::size_t value_start = c.pos;
            AttributeValue value;
            if (attribute_value_token(c, value)) {
                const auto* text = std::get_if<std::string>(&value);
                // Keeps the spelling of a number, which the double loses: 1.50 is stored as 1.5
                // with the text "1.50". For a string it is the content without quotes.
                x.value_text = text != nullptr ? *text : std::string(c.text.substr(value_start, c.pos - value_start));
                x.value = std::move(value);
            } else if (c.fatal) {
                body = false;
            } else {
                // A message form without a value still counts as matched. The position goes back
                // to where the value would start, and the semicolon must follow there.
                c.pos = value_start;
            }
        }
        if (body) out.attribute_value = std::move(x);
    }
    if (!body && !c.fatal) {
        c.pos = start;
        SignalAttributeValue x;
        body = keyword(c, "SG_") && gap(c) && message_id_number(c, x.message_id) && gap(c) &&
               dbc_identifier(c, x.signal_name) && gap(c) && attribute_value_token(c, x.value);
        if (body) out.attribute_value = std::move(x);
    }
    if (!body && !c.fatal) {
        c.pos = start;
        EnvVariableAttributeValue x;
        body = keyword(c, "EV_") && gap(c) && dbc_identifier(c, x.env_var_name) && gap(c) &&
               attribute_value_token(c, x.value);
        if (body) out.attribute_value = std::move(x);
    }
    // An attribute without an object word, such as BA_ "BusType" "CAN";, gets here after four
    // failed keywords. If this attempt fails too, its failure is the one left in the cursor.
    if (!body && !c.fatal) {
        c.pos = start;
        RawAttributeValue x;
        body = attribute_value_token(c, x.value);
        if (body) out.attribute_value = std::move(x);
    }
    return body && character(c, ';') && line_end(c);
}

bool value_description_line(Cursor& c, ValueDescription& out) {
    blank_run(c);
    const std::size_t start = c.pos;
    {
        ValueDescriptionSignal x;
        optional_gap(c);
        // A number after VAL_ means a message id and a signal. In strict mode a name cannot start
        // with a digit, so VAL_ Gear 0 "P" ; fails here at the id and is read below as an
        // environment variable.
        if (keyword(c, "VAL_") && gap(c) && message_id_number(c, x.message_id) && gap(c) &&
            dbc_identifier(c, x.signal_name) && value_pair_list(c, x.value_descriptions, true)) {
            out = std::move(x);
            // Once the entries are read the form is settled: a bad line end fails the rule without
            // trying the other form.
            return line_end(c);
        }
        if (c.fatal) return false;
    }
    c.pos = start;
    ValueDescriptionEnvVar x;
    optional_gap(c);
    if (!(keyword(c, "VAL_") && gap(c) && dbc_identifier(c, x.env_var_name) &&
          value_pair_list(c, x.value_descriptions, true))) {
        return false;
    }
    out = std::move(x);
    return line_end(c);
}

}  // namespace narvo::dbc_rules
