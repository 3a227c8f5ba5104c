/*
 * Turns a parsed DBC, or the error from parsing one, into a single line of text by walking its
 * records recursively. The overloads of render do the work: overload resolution picks one by the
 * static type of each value, a record's overload hands its members to RecordText, and RecordText
 * calls render again for each of them. Texts and doubles end in render_text and render_f64, which
 * fix the escaping and number format for the whole output. The public functions at the end are the
 * entry points to this recursion. No state is shared between calls; each level builds and returns
 * its own string.
 */
#include "dbc/render.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace narvo {
namespace {

// Every renderer is declared first so that the list, optional and record
// helpers below find them all.
std::string render(const std::string& text);
std::string render(double value);
// Integers have only these two 64-bit overloads beside the double one. An argument of type int or
// std::uint32_t converts equally well to all three, so the call is ambiguous and does not compile;
// pass one of the exact types.
std::string render(std::uint64_t value);
std::string render(std::int64_t value);
std::string render(MessageId id);
std::string render(const Version& v);
std::string render(const Symbol& s);
std::string render(const Baudrate& b);
std::string render(const Node& n);
std::string render(const MultiplexerIndicator& m);
std::string render(ByteOrder order);
std::string render(ValueType type);
std::string render(const Signal& s);
std::string render(const Transmitter& t);
std::string render(const Message& m);
std::string render(const MessageTransmitter& m);
std::string render(const ValDescription& d);
std::string render(const ValueTable& t);
std::string render(const ValueDescription& v);
std::string render(const Comment& c);
std::string render(const AttributeDefinition& d);
std::string render(const AttributeValue& v);
std::string render(const AttributeDefault& d);
std::string render(const AttributeObjectKind& k);
std::string render(const AttributeValueForObject& a);
std::string render(EnvType t);
std::string render(AccessType t);
std::string render(const AccessNode& n);
std::string render(const EnvironmentVariable& e);
std::string render(const EnvironmentVariableData& e);
std::string render(const SignalType& s);
std::string render(const SignalTypeRef& r);
std::string render(const SignalGroups& g);
std::string render(SignalExtendedValueType t);
std::string render(const SignalExtendedValueTypeList& s);
std::string render(const ExtendedMultiplexMapping& m);
std::string render(const ExtendedMultiplex& e);

// Goes through render_text, so every text inside a record is quoted and a quote or newline in it
// cannot be taken for the record's own punctuation.
std::string render(const std::string& text) { return render_text(text); }
std::string render(double value) { return render_f64(value); }
std::string render(std::uint64_t value) { return std::to_string(value); }
std::string render(std::int64_t value) { return std::to_string(value); }
// The wrapper keeps an identifier distinct from a plain integer: 291 reads MessageId(291).
std::string render(MessageId id) { return fmt::format("MessageId({})", id.value); }

template <typename T>
std::string render(const std::vector<T>& items) {
    // An empty list gives "[]", since the separator is written only before the second and later
    // items. The integers 1 and 2 give "[1, 2]".
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += render(items[i]);
    }
    return out + "]";
}

template <typename T>
std::string render(const std::optional<T>& value) {
    // Tests presence, not content: an optional holding an empty text gives Some(""), while an
    // empty optional gives None.
    return value ? "Some(" + render(*value) + ")" : std::string("None");
}

// "Name { a: x, b: y }"
class RecordText {
public:
    // Opens the record at once; field appends to the same string and done closes it. The chained
    // calls work on a temporary that lives until the end of the full expression, and done returns
    // its own string, so the result outlives the builder.
    explicit RecordText(std::string_view name) : out_(name) { out_ += " { "; }
    template <typename T>
    RecordText& field(std::string_view name, const T& value) {
        // The comma goes before each field but the first, so no trailing comma has to be removed.
        // Integer fields a = 1 and b = 2 of a record X give "X { a: 1, b: 2 }".
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        // T selects the overload at compile time, so a member of a new type needs a render
        // overload that is visible here or found through the type's namespace.
        out_ += render(value);
        return *this;
    }
    // Builds a new string and leaves out_ without the closing brace.
    std::string done() { return out_ + " }"; }

private:
    std::string out_;
    bool first_ = true;
};

// Expects inner to be rendered already and adds neither quotes nor escapes. A symbol named BO_
// reaches it as "BO_" with its quotes and comes out as Symbol("BO_").
std::string tuple(std::string_view name, std::string_view inner) { return fmt::format("{}({})", name, inner); }

std::string render(const Symbol& s) { return tuple("Symbol", render(s.name)); }
std::string render(const Baudrate& b) { return tuple("Baudrate", render(b.value)); }
std::string render(const Node& n) { return tuple("Node", render(n.names)); }

// Only the two multiplexed kinds print switch_value; for the others it is left out whatever it
// holds. A multiplexed signal with switch value 3 gives MultiplexedSignal(3).
std::string render(const MultiplexerIndicator& m) {
    switch (m.kind) {
        case MultiplexerKind::Multiplexor: return "Multiplexor";
        case MultiplexerKind::MultiplexedSignal: return tuple("MultiplexedSignal", render(m.switch_value));
        case MultiplexerKind::MultiplexorAndMultiplexedSignal:
            return tuple("MultiplexorAndMultiplexedSignal", render(m.switch_value));
        // Leaves the switch for the shared return below, which also gives every path a result.
        // With no default label, a compiler that warns about unhandled enumerators can point out a
        // newly added kind.
        case MultiplexerKind::Plain: break;
    }
    return "Plain";
}

// Two-way choice: any value other than LittleEndian reads as BigEndian, so a third enumerator
// would need its own branch. The same holds for Signed and Unsigned below.
std::string render(ByteOrder order) { return order == ByteOrder::LittleEndian ? "LittleEndian" : "BigEndian"; }
std::string render(ValueType type) { return type == ValueType::Signed ? "Signed" : "Unsigned"; }

// The order of the field calls is the order in the text, so moving or renaming one changes the
// output. The member's type decides how a number looks: a double of 1 prints as 1.0, an integer of
// 1 as 1.
std::string render(const Signal& s) {
    return RecordText("Signal")
        .field("name", s.name)
        .field("multiplexer_indicator", s.multiplexer_indicator)
        .field("start_bit", s.start_bit)
        .field("signal_size", s.signal_size)
        .field("byte_order", s.byte_order)
        .field("value_type", s.value_type)
        .field("factor", s.factor)
        .field("offset", s.offset)
        .field("min", s.min)
        .field("max", s.max)
        .field("unit", s.unit)
        .field("receivers", s.receivers)
        .done();
}

std::string render(const Transmitter& t) {
    // A missing name is printed as the bare word VectorXXX, without quotes or parentheses, so it
    // differs from a node that really has that name: NodeName("VectorXXX").
    return t.node_name ? tuple("NodeName", render(*t.node_name)) : std::string("VectorXXX");
}

std::string render(const Message& m) {
    return RecordText("Message")
        .field("message_id", m.message_id)
        .field("message_name", m.message_name)
        .field("message_size", m.message_size)
        .field("transmitter", m.transmitter)
        .field("signals", m.signals)
        .done();
}

std::string render(const MessageTransmitter& m) {
    return RecordText("MessageTransmitter").field("message_id", m.message_id).field("transmitter", m.transmitter).done();
}

std::string render(const ValDescription& d) { return RecordText("ValDescription").field("a", d.a).field("b", d.b).done(); }

std::string render(const ValueTable& t) {
    return RecordText("ValueTable")
        .field("value_table_name", t.value_table_name)
        .field("value_descriptions", t.value_descriptions)
        .done();
}

std::string render(const ValueDescription& v) {
    // get_if returns null when the variant holds another alternative, and control then falls
    // through to the environment variable. The heading "Signal" is the same as that of a full
    // signal record; only the fields tell them apart.
    if (const auto* s = std::get_if<ValueDescriptionSignal>(&v)) {
        return RecordText("Signal")
            .field("message_id", s->message_id)
            .field("signal_name", s->signal_name)
            .field("value_descriptions", s->value_descriptions)
            .done();
    }
    // Throws std::bad_variant_access if the variant holds neither alternative, so a further
    // alternative must be handled before this line.
    const auto& e = std::get<ValueDescriptionEnvVar>(v);
    return RecordText("EnvironmentVariable")
        .field("env_var_name", e.env_var_name)
        .field("value_descriptions", e.value_descriptions)
        .done();
}

// std::visit needs an overload for each alternative, so a new kind of comment that matches none of
// these stops the build instead of being dropped from the text. The headings are shorter than the
// type names: CommentNode prints as Node.
std::string render(const Comment& c) {
    struct Visitor {
        std::string operator()(const CommentNode& x) const {
            return RecordText("Node").field("node_name", x.node_name).field("comment", x.comment).done();
        }
        std::string operator()(const CommentMessage& x) const {
            return RecordText("Message").field("message_id", x.message_id).field("comment", x.comment).done();
        }
        std::string operator()(const CommentSignal& x) const {
            return RecordText("Signal")
                .field("message_id", x.message_id)
                .field("signal_name", x.signal_name)
                .field("comment", x.comment)
                .done();
        }
        std::string operator()(const CommentEnvVar& x) const {
            return RecordText("EnvVar").field("env_var_name", x.env_var_name).field("comment", x.comment).done();
        }
        std::string operator()(const CommentPlain& x) const {
            return RecordText("Plain").field("comment", x.comment).done();
        }
    };
    return std::visit(Visitor{}, c);
}

std::string render(const AttributeDefinition& d) {
    // Indexed by the numeric value of the object kind, so the names must stay in the enumerators'
    // order, and a new enumerator needs an entry here.
    static constexpr std::string_view kNames[] = {"Message", "Node", "Signal", "EnvironmentVariable", "Plain"};
    return tuple(kNames[static_cast<int>(d.object)], render(d.text));
}

// Puts the stored type into the text, because the number alone would not show it: 5 reads
// AttributeValueU64(5), AttributeValueI64(5) or AttributeValueF64(5.0), depending on the
// alternative held.
std::string render(const AttributeValue& v) {
    struct Visitor {
        std::string operator()(std::uint64_t x) const { return tuple("AttributeValueU64", render(x)); }
        std::string operator()(std::int64_t x) const { return tuple("AttributeValueI64", render(x)); }
        std::string operator()(double x) const { return tuple("AttributeValueF64", render(x)); }
        std::string operator()(const std::string& x) const { return tuple("AttributeValueCharString", render(x)); }
    };
    return std::visit(Visitor{}, v);
}

std::string render(const AttributeDefault& d) {
    return RecordText("AttributeDefault")
        .field("attribute_name", d.attribute_name)
        .field("attribute_value", d.attribute_value)
        .done();
}

// tuple takes a single inner text, so the parts are rendered first and joined with ", " here. The
// identifying parts come before the value: for a node named ECU1 the text starts
// NetworkNodeAttributeValue("ECU1", and the value's own form follows.
std::string render(const AttributeObjectKind& k) {
    struct Visitor {
        std::string operator()(const RawAttributeValue& x) const { return tuple("RawAttributeValue", render(x.value)); }
        std::string operator()(const NetworkNodeAttributeValue& x) const {
            return tuple("NetworkNodeAttributeValue", render(x.node_name) + ", " + render(x.value));
        }
        std::string operator()(const MessageDefinitionAttributeValue& x) const {
            return tuple("MessageDefinitionAttributeValue", render(x.message_id) + ", " + render(x.value));
        }
        std::string operator()(const SignalAttributeValue& x) const {
            return tuple("SignalAttributeValue",
                         render(x.message_id) + ", " + render(x.signal_name) + ", " + render(x.value));
        }
        std::string operator()(const EnvVariableAttributeValue& x) const {
            return tuple("EnvVariableAttributeValue", render(x.env_var_name) + ", " + render(x.value));
        }
    };
    return std::visit(Visitor{}, k);
}

std::string render(const AttributeValueForObject& a) {
    return RecordText("AttributeValueForObject")
        .field("attribute_name", a.attribute_name)
        .field("attribute_value", a.attribute_value)
        .done();
}

std::string render(EnvType t) {
    // The order must follow the numeric values of EnvType, as the cast value is the index.
    static constexpr std::string_view kNames[] = {"EnvTypeFloat", "EnvTypeu64", "EnvTypeData"};
    return std::string(kNames[static_cast<int>(t)]);
}
// Prints the enumerator's number in decimal instead of looking up a name, so renumbering
// AccessType changes the text. A value of 3 gives DummyNodeVector3.
std::string render(AccessType t) { return fmt::format("DummyNodeVector{}", static_cast<int>(t)); }
// Works as for Transmitter but with its own words, so the two kinds of missing node can be told
// apart in the output.
std::string render(const AccessNode& n) {
    return n.name ? tuple("AccessNodeName", render(*n.name)) : std::string("AccessNodeVectorXXX");
}

std::string render(const EnvironmentVariable& e) {
    return RecordText("EnvironmentVariable")
        .field("env_var_name", e.env_var_name)
        .field("env_var_type", e.env_var_type)
        .field("min", e.min)
        .field("max", e.max)
        .field("unit", e.unit)
        .field("initial_value", e.initial_value)
        .field("ev_id", e.ev_id)
        .field("access_type", e.access_type)
        .field("access_nodes", e.access_nodes)
        .done();
}

std::string render(const EnvironmentVariableData& e) {
    return RecordText("EnvironmentVariableData").field("env_var_name", e.env_var_name).field("data_size", e.data_size).done();
}

std::string render(const SignalType& s) {
    return RecordText("SignalType")
        .field("signal_type_name", s.signal_type_name)
        .field("signal_size", s.signal_size)
        .field("byte_order", s.byte_order)
        .field("value_type", s.value_type)
        .field("factor", s.factor)
        .field("offset", s.offset)
        .field("min", s.min)
        .field("max", s.max)
        .field("unit", s.unit)
        .field("default_value", s.default_value)
        .field("value_table", s.value_table)
        .done();
}

std::string render(const SignalTypeRef& r) {
    return RecordText("SignalTypeRef")
        .field("message_id", r.message_id)
        .field("signal_name", r.signal_name)
        .field("signal_type_name", r.signal_type_name)
        .done();
}

std::string render(const SignalGroups& g) {
    return RecordText("SignalGroups")
        .field("message_id", g.message_id)
        .field("signal_group_name", g.signal_group_name)
        .field("repetitions", g.repetitions)
        .field("signal_names", g.signal_names)
        .done();
}

std::string render(SignalExtendedValueType t) {
    // Another table indexed by the enumerator's number; keep its order and length in step with
    // SignalExtendedValueType.
    static constexpr std::string_view kNames[] = {"SignedOrUnsignedInteger", "IEEEfloat32Bit", "IEEEdouble64bit"};
    return std::string(kNames[static_cast<int>(t)]);
}

std::string render(const SignalExtendedValueTypeList& s) {
    return RecordText("SignalExtendedValueTypeList")
        .field("message_id", s.message_id)
        .field("signal_name", s.signal_name)
        .field("signal_extended_value_type", s.signal_extended_value_type)
        .done();
}

std::string render(const ExtendedMultiplexMapping& m) {
    return RecordText("ExtendedMultiplexMapping").field("min_value", m.min_value).field("max_value", m.max_value).done();
}

std::string render(const ExtendedMultiplex& e) {
    return RecordText("ExtendedMultiplex")
        .field("message_id", e.message_id)
        .field("signal_name", e.signal_name)
        .field("multiplexor_signal_name", e.multiplexor_signal_name)
        .field("mappings", e.mappings)
        .done();
}

// Can stand after its users because it is declared at the top, as are the other non-template
// overloads.
std::string render(const Version& v) { return tuple("Version", render(v.text)); }

}  // namespace

// Returns views of string literals, which stay valid for the whole run, so callers may keep them.
// Float leaves the switch and shares the final return, which would also serve a value outside the
// enumerators.
std::string_view grammar_code_name(GrammarCode code) {
    switch (code) {
        case GrammarCode::Tag: return "Tag";
        case GrammarCode::Char: return "Char";
        case GrammarCode::MultiSpace: return "MultiSpace";
        case GrammarCode::CrLf: return "CrLf";
        case GrammarCode::Digit: return "Digit";
        case GrammarCode::TakeWhile1: return "TakeWhile1";
        case GrammarCode::Float: break;
    }
    return "Float";
}

namespace {

// Picks the code points that would be invisible or disturb a line of output: control characters,
// the soft hyphen, zero-width and direction marks, line and paragraph separators, the byte order
// mark and the interlinear annotation marks. Space (U+0020) and é (U+00E9) lie outside these
// ranges and are printed as they are.
bool is_escaped_code_point(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           c == 0x2028 || c == 0x2029 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string render_f64(double value) {
    // NaN and the infinities must leave first: the range test below is false for them, and the
    // scientific branch expects text with an exponent to take apart.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const double magnitude = std::fabs(value);
    char buffer[64];
    // Zero needs its own test because it is below 1e-4 and would otherwise print as 0e0. The test
    // uses the magnitude, while the conversion gets the signed value, so -0.0 keeps its sign.
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        // Without a precision argument to_chars writes the fewest digits that read back as the
        // same double, independent of the locale. Neither form exceeds 24 characters, so the
        // buffer suffices and ec is not consulted.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        std::string out(buffer, end);
        // Whole numbers come without a point: 100 arrives as "100" and leaves as "100.0", which
        // keeps it apart from an integer.
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    // Shortest scientific form, rewritten from "1.5e-07" to "1.5e-7".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = text.find('e');
    std::string out(text.substr(0, e));
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars accepts a minus sign but no plus sign, so "+16" would fail to parse and leave the
    // exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    // Reading the exponent as a number drops its padding zero: "-07" becomes -7. For 1e16 the text
    // "1e+16" is split into "1" and 16 and put together as "1e16".
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    return fmt::format("{}e{}", out, exponent);
}

std::string render_text(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // utf8_next moves pos past the character it reads, so start and pos then enclose that
        // character's bytes.
        const char32_t c = utf8_next(text, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (is_escaped_code_point(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            // Copies the source bytes instead of encoding c again, so a multi-byte character
            // appears exactly as in the input.
            out.append(text.substr(start, pos - start));
        }
    }
    return out + "\"";
}

std::string render_signal(const Signal& signal) { return render(signal); }

// DBC has no render overload, so this is the only place that lists its sections. A section added
// to the model stays out of the text until it gets a field call here; an empty list still shows,
// as "[]".
std::string render_dbc(const DBC& d) {
    return RecordText("DBC")
        .field("version", d.version)
        .field("new_symbols", d.new_symbols)
        .field("bit_timing", d.bit_timing)
        .field("nodes", d.nodes)
        .field("value_tables", d.value_tables)
        .field("messages", d.messages)
        .field("message_transmitters", d.message_transmitters)
        .field("environment_variables", d.environment_variables)
        .field("environment_variable_data", d.environment_variable_data)
        .field("signal_types", d.signal_types)
        .field("comments", d.comments)
        .field("attribute_definitions", d.attribute_definitions)
        .field("attribute_defaults", d.attribute_defaults)
        .field("attribute_values", d.attribute_values)
        .field("value_descriptions", d.value_descriptions)
        .field("signal_type_refs", d.signal_type_refs)
        .field("signal_groups", d.signal_groups)
        .field("signal_extended_value_type_list", d.signal_extended_value_type_list)
        .field("extended_multiplex", d.extended_multiplex)
        .done();
}

// The outer word is the severity, the inner Error a fixed record name, so a plain error reads
// Error(Error { input: "x", code: Tag }). The code is written without quotes because it does not
// pass through render_text.
std::string render_grammar_error(const GrammarError& error) {
    const std::string_view severity = error.severity == GrammarSeverity::Error ? "Error" : "Failure";
    return fmt::format("{}(Error {{ input: {}, code: {} }})", severity, render_text(error.input), grammar_code_name(error.code));
}

std::string render_parse_error(const DbcParseError& error) {
    // An incomplete parse prints everything read so far and then the quoted rest, so the text can
    // be as long as the file itself.
    if (const auto* incomplete = std::get_if<DbcIncomplete>(&error)) {
        return fmt::format("Incomplete({}, {})", render_dbc(incomplete->dbc), render_text(incomplete->unparsed));
    }
    // std::get throws if the variant holds something other than a GrammarError here. A failure on
    // a digit reads Syntax(Failure(Error { input: "x", code: Digit })).
    return fmt::format("Syntax({})", render_grammar_error(std::get<GrammarError>(error)));
}

}  // namespace narvo
