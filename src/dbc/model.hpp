#pragma once

// In-memory form of one parsed DBC file. Every record is a plain value: lists
// keep the order of the DBC text and duplicates stay where they were written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace narvo {

struct Version {
    std::string text;
};

struct Symbol {
    std::string name;
};

struct Baudrate {
    std::uint64_t value = 0;
};

// The node names of one BU_ line.
struct Node {
    std::vector<std::string> names;
};

// A message identifier exactly as written (32 bits; frame lookups use the low 29).
struct MessageId {
    std::uint32_t value = 0;
    friend bool operator==(MessageId, MessageId) = default;
};

inline constexpr std::uint32_t kFrameIdMask = 0x1FFFFFFF;

enum class MultiplexerKind : std::uint8_t {
    Multiplexor = 0,
    MultiplexedSignal = 1,
    MultiplexorAndMultiplexedSignal = 2,
    Plain = 3,
};

struct MultiplexerIndicator {
    MultiplexerKind kind = MultiplexerKind::Plain;
    std::uint64_t switch_value = 0;  // used by MultiplexedSignal and MultiplexorAndMultiplexedSignal
};

enum class ByteOrder : std::uint8_t { LittleEndian = 0, BigEndian = 1 };
enum class ValueType : std::uint8_t { Signed = 0, Unsigned = 1 };
enum class SignalExtendedValueType : std::uint8_t {
    SignedOrUnsignedInteger = 0,
    IEEEfloat32Bit = 1,
    IEEEdouble64bit = 2,
};

struct Signal {
    std::string name;
    MultiplexerIndicator multiplexer_indicator;
    std::uint64_t start_bit = 0;
    std::uint64_t signal_size = 0;
    ByteOrder byte_order = ByteOrder::LittleEndian;
    ValueType value_type = ValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;
    double min = 0.0;
    double max = 0.0;
    std::string unit;
    std::vector<std::string> receivers;
    // Raw value layout taken from the file's SIG_VALTYPE_ line for this signal
    // (filled by the loader, not by the grammar): a float signal decodes and
    // encodes its bits as an IEEE-754 number. Not part of the text rendering.
    SignalExtendedValueType extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger;
};

// A transmitter: a node name, or the placeholder node "Vector__XXX" (empty optional).
struct Transmitter {
    std::optional<std::string> node_name;  // nullopt = VectorXXX
};

struct Message {
    MessageId message_id;
    std::string message_name;
    std::uint64_t message_size = 0;
    Transmitter transmitter;
    std::vector<Signal> signals;
};

struct MessageTransmitter {
    MessageId message_id;
    std::vector<Transmitter> transmitter;
};

struct ValDescription {
    double a = 0.0;
    std::string b;
    std::string number_text{};  // `a` as written
};

struct ValueTable {
    std::string value_table_name;
    std::vector<ValDescription> value_descriptions;
};

struct ValueDescriptionSignal {
    MessageId message_id;
    std::string signal_name;
    std::vector<ValDescription> value_descriptions;
};
struct ValueDescriptionEnvVar {
    std::string env_var_name;
    std::vector<ValDescription> value_descriptions;
};
using ValueDescription = std::variant<ValueDescriptionSignal, ValueDescriptionEnvVar>;

struct CommentNode {
    std::string node_name;
    std::string comment;
};
struct CommentMessage {
    MessageId message_id;
    std::string comment;
};
struct CommentSignal {
    MessageId message_id;
    std::string signal_name;
    std::string comment;
};
struct CommentEnvVar {
    std::string env_var_name;
    std::string comment;
};
struct CommentPlain {
    std::string comment;
};
using Comment = std::variant<CommentNode, CommentMessage, CommentSignal, CommentEnvVar, CommentPlain>;

enum class AttributeObject : std::uint8_t { Message = 0, Node = 1, Signal = 2, EnvironmentVariable = 3, Plain = 4 };

// One BA_DEF_ line: the object it applies to and the raw definition text, with
// the parts read from that text: the quoted attribute name, the value type as
// written after it ("INT 0 100", "ENUM \"a\",\"b\"") and the labels of an ENUM type.
struct AttributeDefinition {
    AttributeObject object = AttributeObject::Plain;
    std::string text;
    std::string name{};
    std::string value_type{};
    std::vector<std::string> enum_labels{};
};

// AttributeValueU64, AttributeValueI64, AttributeValueF64, AttributeValueCharString.
using AttributeValue = std::variant<std::uint64_t, std::int64_t, double, std::string>;

struct AttributeDefault {
    std::string attribute_name;
    AttributeValue attribute_value;
};

struct RawAttributeValue {
    AttributeValue value;
};
struct NetworkNodeAttributeValue {
    std::string node_name;
    AttributeValue value;
};
struct MessageDefinitionAttributeValue {
    MessageId message_id;
    std::optional<AttributeValue> value;
    std::string value_text{};  // the value as written (a text without its quotes); empty when there is none
    bool blank_after_id = true;  // false: the identifier runs into the statement's end, as in `BO_ 5;`
};
struct SignalAttributeValue {
    MessageId message_id;
    std::string signal_name;
    AttributeValue value;
};
struct EnvVariableAttributeValue {
    std::string env_var_name;
    AttributeValue value;
};
using AttributeObjectKind = std::variant<RawAttributeValue, NetworkNodeAttributeValue,
                                         MessageDefinitionAttributeValue, SignalAttributeValue,
                                         EnvVariableAttributeValue>;

struct AttributeValueForObject {
    std::string attribute_name;
    AttributeObjectKind attribute_value;
    // How many of the DBC's attribute definitions stand before this value in the
    // text: the definitions known when it is read.
    std::size_t definitions_before = 0;
};

enum class EnvType : std::uint8_t { EnvTypeFloat = 0, EnvTypeu64 = 1, EnvTypeData = 2 };
enum class AccessType : std::uint8_t { DummyNodeVector0 = 0, DummyNodeVector1 = 1, DummyNodeVector2 = 2, DummyNodeVector3 = 3 };

// An access node: a name, or the placeholder "VECTOR_XXX" (empty optional).
struct AccessNode {
    std::optional<std::string> name;  // nullopt = AccessNodeVectorXXX
};

struct EnvironmentVariable {
    std::string env_var_name;
    EnvType env_var_type = EnvType::EnvTypeFloat;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::string unit;
    double initial_value = 0.0;
    std::int64_t ev_id = 0;
    AccessType access_type = AccessType::DummyNodeVector0;
    std::vector<AccessNode> access_nodes;
};

struct EnvironmentVariableData {
    std::string env_var_name;
    std::uint64_t data_size = 0;
};

struct SignalType {
    std::string signal_type_name;
    std::uint64_t signal_size = 0;
    ByteOrder byte_order = ByteOrder::LittleEndian;
    ValueType value_type = ValueType::Unsigned;
    double factor = 1.0;
    double offset = 0.0;
    double min = 0.0;
    double max = 0.0;
    std::string unit;
    double default_value = 0.0;
    std::string value_table;
};

struct SignalTypeRef {
    MessageId message_id;
    std::string signal_name;
    std::string signal_type_name;
};

struct SignalGroups {
    MessageId message_id;
    std::string signal_group_name;
    std::uint64_t repetitions = 0;
    std::vector<std::string> signal_names;
};

struct SignalExtendedValueTypeList {
    MessageId message_id;
    std::string signal_name;
    SignalExtendedValueType signal_extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger;
};

struct ExtendedMultiplexMapping {
    std::uint64_t min_value = 0;
    std::uint64_t max_value = 0;
};

struct ExtendedMultiplex {
    MessageId message_id;
    std::string signal_name;
    std::string multiplexor_signal_name;
    std::vector<ExtendedMultiplexMapping> mappings;
};

// A statement that the reading skipped because no rule reads it.
struct SkippedStatement {
    std::size_t line = 1;       // its first line, counted from 1
    std::size_t last_line = 1;  // the last line it covers
    std::string quote;          // the start of its first line as written; "…" marks a cut
};

// Skipped statements listed one by one at most; the rest are only counted.
inline constexpr std::size_t kListedSkippedStatements = 100;

struct DBC {
    Version version;
    std::vector<Symbol> new_symbols;
    std::optional<std::vector<Baudrate>> bit_timing;
    std::vector<Node> nodes;
    std::vector<ValueTable> value_tables;
    std::vector<Message> messages;
    std::vector<MessageTransmitter> message_transmitters;
    std::vector<EnvironmentVariable> environment_variables;
    std::vector<EnvironmentVariableData> environment_variable_data;
    std::vector<SignalType> signal_types;
    std::vector<Comment> comments;
    std::vector<AttributeDefinition> attribute_definitions;
    std::vector<AttributeDefault> attribute_defaults;
    std::vector<AttributeValueForObject> attribute_values;
    std::vector<ValueDescription> value_descriptions;
    std::vector<SignalTypeRef> signal_type_refs;
    std::vector<SignalGroups> signal_groups;
    std::vector<SignalExtendedValueTypeList> signal_extended_value_type_list;
    std::vector<ExtendedMultiplex> extended_multiplex;
    // What the reading skipped, in text order: how many statements, and the first
    // kListedSkippedStatements of them.
    std::size_t skipped_statement_count = 0;
    std::vector<SkippedStatement> skipped_statements;

    // VAL_ descriptions of a signal (all 32 identifier bits compared); nullptr when
    // no VAL_ line names it (distinct from an empty list).
    [[nodiscard]] const std::vector<ValDescription>* signal_value_descriptions(std::uint32_t message_id,
                                                                             std::string_view signal_name) const;
    // SIG_VALTYPE_ of a signal (all 32 identifier bits compared).
    [[nodiscard]] std::optional<SignalExtendedValueType> signal_extended_value_type(
        std::uint32_t message_id, std::string_view signal_name) const;
};

// Severity and code of a grammar failure.
enum class GrammarSeverity : std::uint8_t { Error, Failure };
enum class GrammarCode : std::uint8_t { Tag, Char, MultiSpace, CrLf, Digit, TakeWhile1, Float };

struct GrammarError {
    GrammarSeverity severity = GrammarSeverity::Error;
    std::string input;  // the remaining text where the failing step was tried
    GrammarCode code = GrammarCode::Tag;
};

// Why a DBC text was refused: the grammar's failure where it first stopped.
using DbcParseError = GrammarError;

}  // namespace narvo
