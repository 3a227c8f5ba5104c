#include "dbc/grammar.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dbc/render.hpp"
#include "support/dbc_fixtures.hpp"

namespace narvo {
namespace {


// The record's field rendered like the whole record would render it.
std::string field(const DBC& d, std::string_view name) {
    const std::string all = render_dbc(d);
    const std::string key = std::string(name) + ": ";
    std::size_t start = all.find(", " + key);
    start = start == std::string::npos ? all.find("{ " + key) : start;
    EXPECT_NE(start, std::string::npos) << name;
    start += 2 + key.size();
    // The field's value ends at the next top-level ", " (brackets and quotes balanced).
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = start; i < all.size(); ++i) {
        const char ch = all[i];
        if (quoted) {
            if (ch == '\\') ++i;
            else if (ch == '"') quoted = false;
            continue;
        }
        if (ch == '"') quoted = true;
        else if (ch == '[' || ch == '{' || ch == '(') ++depth;
        else if (ch == ']' || ch == '}' || ch == ')') {
            if (depth == 0) return all.substr(start, i - 1 - start);
            --depth;
        } else if (ch == ',' && depth == 0) return all.substr(start, i - start);
    }
    return {};
}

struct GrammarCase {
    const char* what;
    std::string text;          // follows the VERSION and NS_ lines
    const char* field_name;    // DBC field to compare
    std::string expected;      // its rendering
    std::string rest = "";     // the unconsumed text the grammar hands back
};

void check(const GrammarCase& c) {
    const std::string text = test::kDbcHead + c.text;
    const auto result = dbc_grammar(text);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << render_grammar_error(result.error());
    EXPECT_EQ(field(result->dbc, c.field_name), c.expected) << c.what;
    EXPECT_EQ(std::string(result->rest), c.rest) << c.what;
}

TEST(DbcGrammar, HeaderSections) {
    const GrammarCase cases[] = {
        {"no BS_ line", "", "bit_timing", "None"},
        {"empty BS_ line", "BS_:\n", "bit_timing", "Some([])", "\n"},
        {"two baud rates", "BS_: 500,250\n", "bit_timing", "Some([Baudrate(500), Baudrate(250)])", "\n"},
        {"space after the comma", "BS_: 500, 250\n", "bit_timing", "Some([Baudrate(500)])", ", 250\n"},
        {"two BU_ lines", "BU_: A B  \nBU_:\n", "nodes", "[Node([\"A\", \"B\"]), Node([])]"},
        {"tab separated nodes", "BU_: A\tB\n", "nodes", "[]", "BU_: A\tB\n"},
        {"symbols", "", "new_symbols", "[]"},
        {"unicode identifiers", "BU_: Motorsteuergerät Блок Näh_2\n", "nodes",
         "[Node([\"Motorsteuergerät\", \"Блок\", \"Näh_2\"])]"},
        {"identifier ends at a hyphen", "BU_: ab-c\n", "nodes", "[]", "BU_: ab-c\n"},
    };
    for (const auto& c : cases) check(c);

    const auto symbols = dbc_grammar("VERSION \"v1\"\r\nNS_ : \r\n\tNS_DESC_\r\n  CM_\r\n\tBA_ \r\n");
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(field(symbols->dbc, "new_symbols"), "[Symbol(\"NS_DESC_\"), Symbol(\"CM_\")]");
    EXPECT_EQ(std::string(symbols->rest), "\tBA_ \r\n");
    EXPECT_EQ(symbols->dbc.version.text, "v1");
}

TEST(DbcGrammar, MinimalTextAndOrder) {
    const auto minimal = dbc_grammar(test::kDbcHead);
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(render_dbc(minimal->dbc),
              "DBC { version: Version(\"\"), new_symbols: [], bit_timing: None, nodes: [], value_tables: [], "
              "messages: [], message_transmitters: [], environment_variables: [], environment_variable_data: [], "
              "signal_types: [], comments: [], attribute_definitions: [], attribute_defaults: [], "
              "attribute_values: [], value_descriptions: [], signal_type_refs: [], signal_groups: [], "
              "signal_extended_value_type_list: [], extended_multiplex: [] }");
    EXPECT_TRUE(minimal->rest.empty());

    // VERSION may stand after later sections: it is tried again after every success.
    const auto late = dbc_grammar("NS_ :\nBU_: A\nVERSION \"x\"\n");
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->dbc.version.text, "x");
    EXPECT_TRUE(late->rest.empty());

    // A later block of an already read section is not read by the strict grammar.
    const std::string out_of_order_text = test::kDbcHead + "BA_ \"A\" 1;\nCM_ \"x\";\n";
    const auto out_of_order = dbc_grammar(out_of_order_text);
    ASSERT_TRUE(out_of_order.has_value());
    EXPECT_EQ(std::string(out_of_order->rest), "CM_ \"x\";\n");
}

TEST(DbcGrammar, Failures) {
    struct Failing {
        const char* what;
        std::string text;
        std::string rendered;
    };
    // With both headers missing, the NS_ header is the last one tried; the VERSION
    // cases therefore put it first.
    const Failing cases[] = {
        {"tab after VERSION", "NS_ :\nVERSION\t\"\"\n", "Error(Error { input: \"\\t\\\"\\\"\\n\", code: MultiSpace })"},
        {"space after the version text", "NS_ :\nVERSION \"\" \n", "Error(Error { input: \" \\n\", code: CrLf })"},
        {"both headers missing", "VERSION\t\"\"\nNS_ :\n",
         "Error(Error { input: \"VERSION\\t\\\"\\\"\\nNS_ :\\n\", code: Tag })"},
        {"no NS_ header", "VERSION \"\"\nBU_: A\n", "Error(Error { input: \"\", code: Tag })"},
        {"no NS_ header, stuck at a line", "VERSION \"\"\nXX\n", "Error(Error { input: \"XX\\n\", code: Tag })"},
        {"empty text", "", "Error(Error { input: \"\", code: Tag })"},
        {"byte order mark", "\xEF\xBB\xBFVERSION \"\"\nNS_ :\n",
         "Error(Error { input: \"\\u{feff}VERSION \\\"\\\"\\nNS_ :\\n\", code: Tag })"},
        {"exponent without digits", test::kDbcHead + "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1e,0) [0|0] \"\" X\n",
         "Failure(Error { input: \"1e,0) [0|0] \\\"\\\" X\\n\", code: Float })"},
        {"unterminated version text", "NS_ :\nVERSION \"abc\n", "Error(Error { input: \"\", code: Char })"},
    };
    for (const auto& c : cases) {
        const auto result = dbc_grammar(c.text);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(render_grammar_error(result.error()), c.rendered) << c.what;
    }
}

const std::string kSignalHead = "BO_ 100 Msg: 8 ECU\n";

std::string signal_case(const std::string& line) { return kSignalHead + line; }

TEST(DbcGrammar, MessageLines) {
    const GrammarCase cases[] = {
        {"plain signal", signal_case(" SG_ Speed : 0|16@1+ (0.01,-40) [-40|615.35] \"km/h\" A,Vector__XXX\n"),
         "messages",
         "[Message { message_id: MessageId(100), message_name: \"Msg\", message_size: 8, transmitter: "
         "NodeName(\"ECU\"), signals: [Signal { name: \"Speed\", multiplexer_indicator: Plain, start_bit: 0, "
         "signal_size: 16, byte_order: LittleEndian, value_type: Unsigned, factor: 0.01, offset: -40.0, min: -40.0, "
         "max: 615.35, unit: \"km/h\", receivers: [\"A\", \"Vector__XXX\"] }] }]"},
        {"name with a space before the colon", "BO_ 100 Msg : 8 ECU\n", "messages", "[]", "BO_ 100 Msg : 8 ECU\n"},
        {"no space before the signal colon", signal_case(" SG_ S: 0|8@1+ (1,0) [0|0] \"\" X\n"), "messages",
         "[Message { message_id: MessageId(100), message_name: \"Msg\", message_size: 8, transmitter: "
         "NodeName(\"ECU\"), signals: [] }]",
         "\n SG_ S: 0|8@1+ (1,0) [0|0] \"\" X\n"},
        {"unit followed by the line break", signal_case(" SG_ S : 0|8@1+ (1,0) [0|0] \"\"\n"), "messages",
         "[Message { message_id: MessageId(100), message_name: \"Msg\", message_size: 8, transmitter: "
         "NodeName(\"ECU\"), signals: [] }]",
         "\n SG_ S : 0|8@1+ (1,0) [0|0] \"\"\n"},
        {"extended identifier and Vector__XXX", "BO_ 2147483748 Ext: 64 Vector__XXX\n", "messages",
         "[Message { message_id: MessageId(2147483748), message_name: \"Ext\", message_size: 64, transmitter: "
         "VectorXXX, signals: [] }]",
         "\n"},
        {"identifier beyond 32 bits", "BO_ 4294967296 M: 8 X\n", "messages", "[]", "BO_ 4294967296 M: 8 X\n"},
        {"blank line before the signals", "BO_ 1 M: 1 X\n\n SG_ S : 0|1@0- (1,0) [0|0] \"\" \n", "messages",
         "[Message { message_id: MessageId(1), message_name: \"M\", message_size: 1, transmitter: NodeName(\"X\"), "
         "signals: [Signal { name: \"S\", multiplexer_indicator: Plain, start_bit: 0, signal_size: 1, byte_order: "
         "BigEndian, value_type: Signed, factor: 1.0, offset: 0.0, min: 0.0, max: 0.0, unit: \"\", receivers: [] "
         "}] }]"},
        {"transmitter glued to Vector__XXX", "BO_ 1 M: 1 Vector__XXXabc\n", "messages",
         "[Message { message_id: MessageId(1), message_name: \"M\", message_size: 1, transmitter: VectorXXX, "
         "signals: [] }]",
         "abc\n"},
        {"transmitters", "BO_TX_BU_ 1 : A,Vector__XXX,B;\nBO_TX_BU_ 2 : ;\n", "message_transmitters",
         "[MessageTransmitter { message_id: MessageId(1), transmitter: [NodeName(\"A\"), VectorXXX, "
         "NodeName(\"B\")] }, MessageTransmitter { message_id: MessageId(2), transmitter: [] }]"},
        {"signal type ref", "SIG_TYPE_REF_ 256 GearSig : GearType;\n", "signal_type_refs",
         "[SignalTypeRef { message_id: MessageId(256), signal_name: \"GearSig\", signal_type_name: \"GearType\" }]"},
        {"signal group", "SIG_GROUP_ 1 G 1 : A B;\n", "signal_groups",
         "[SignalGroups { message_id: MessageId(1), signal_group_name: \"G\", repetitions: 1, signal_names: [\"A\", "
         "\"B\"] }]"},
        {"signal group with a space before the semicolon", "SIG_GROUP_ 1 G 1 : A B ;\n", "signal_groups", "[]",
         "SIG_GROUP_ 1 G 1 : A B ;\n"},
        {"value types", "SIG_VALTYPE_ 1 A : 1;\nSIG_VALTYPE_ 2 B : 2;\n", "signal_extended_value_type_list",
         "[SignalExtendedValueTypeList { message_id: MessageId(1), signal_name: \"A\", signal_extended_value_type: "
         "IEEEfloat32Bit }, SignalExtendedValueTypeList { message_id: MessageId(2), signal_name: \"B\", "
         "signal_extended_value_type: IEEEdouble64bit }]"},
        {"value type without the colon", "SIG_VALTYPE_ 1 A 1;\n", "signal_extended_value_type_list", "[]",
         "SIG_VALTYPE_ 1 A 1;\n"},
        {"value type digit 3", "SIG_VALTYPE_ 1 A : 3;\n", "signal_extended_value_type_list", "[]",
         "SIG_VALTYPE_ 1 A : 3;\n"},
        {"extended multiplexing", "SG_MUL_VAL_ 2 S M 0-1, 3-3,5-7;\n", "extended_multiplex",
         "[ExtendedMultiplex { message_id: MessageId(2), signal_name: \"S\", multiplexor_signal_name: \"M\", "
         "mappings: [ExtendedMultiplexMapping { min_value: 0, max_value: 1 }, ExtendedMultiplexMapping { "
         "min_value: 3, max_value: 3 }, ExtendedMultiplexMapping { min_value: 5, max_value: 7 }] }]"},
        {"space before a range comma", "SG_MUL_VAL_ 2 S M 0-1 ,3-3;\n", "extended_multiplex", "[]",
         "SG_MUL_VAL_ 2 S M 0-1 ,3-3;\n"},
    };
    for (const auto& c : cases) check(c);
}

TEST(DbcGrammar, MultiplexerMarks) {
    struct Mark {
        const char* mark;
        const char* expected;  // rendering, or nullptr when the line is refused
    };
    const Mark marks[] = {
        {" M", "Multiplexor"},
        {" m0", "MultiplexedSignal(0)"},
        {" m12M", "MultiplexorAndMultiplexedSignal(12)"},
        {" m12 M", nullptr},
        {"", "Plain"},
        {"  ", "Plain"},
    };
    for (const auto& m : marks) {
        const std::string text = test::kDbcHead + kSignalHead + " SG_ S" + m.mark + " : 0|8@1+ (1,0) [0|0] \"\" X\n";
        const auto result = dbc_grammar(text);
        ASSERT_TRUE(result.has_value());
        const auto& signals = result->dbc.messages.at(0).signals;
        if (m.expected == nullptr) {
            EXPECT_TRUE(signals.empty()) << m.mark;
            EXPECT_FALSE(result->rest.empty()) << m.mark;
        } else {
            ASSERT_EQ(signals.size(), 1U) << m.mark;
            EXPECT_NE(render_signal(signals[0]).find(std::string("multiplexer_indicator: ") + m.expected),
                      std::string::npos)
                << m.mark;
        }
    }
}

TEST(DbcGrammar, Numbers) {
    struct Number {
        const char* text;
        const char* factor;  // rendering, nullptr when refused
    };
    const Number numbers[] = {
        {"1.5e3", "1500.0"}, {"2.", "2.0"}, {".25", "0.25"}, {"+3", "3.0"}, {"-0.5", "-0.5"},
        {"NaN", "NaN"},      {"iNf", "inf"}, {"1E-5", "1e-5"}, {"1e16", "1e16"}, {"-inf", nullptr},
        {"0x10", nullptr},   {"e5", nullptr},
    };
    for (const auto& n : numbers) {
        const std::string text = test::kDbcHead + kSignalHead + " SG_ S : 0|8@1+ (" + n.text + ",0) [0|0] \"\" X\n";
        const auto result = dbc_grammar(text);
        ASSERT_TRUE(result.has_value()) << n.text;
        const auto& signals = result->dbc.messages.at(0).signals;
        if (n.factor == nullptr) {
            EXPECT_TRUE(signals.empty()) << n.text;
        } else {
            ASSERT_EQ(signals.size(), 1U) << n.text;
            EXPECT_EQ(render_f64(signals[0].factor), n.factor) << n.text;
        }
    }
}

TEST(DbcGrammar, TablesCommentsAndAttributes) {
    const GrammarCase cases[] = {
        {"value table", "VAL_TABLE_ Gear 0 \"Park\" 1 \"Rev\"   ;\n", "value_tables",
         "[ValueTable { value_table_name: \"Gear\", value_descriptions: [ValDescription { a: 0.0, b: \"Park\" }, "
         "ValDescription { a: 1.0, b: \"Rev\" }] }]"},
        {"value table with a space after the semicolon", "VAL_TABLE_ T 0 \"A\"; \n", "value_tables", "[]",
         "VAL_TABLE_ T 0 \"A\"; \n"},
        {"environment variable",
         "EV_ Env: 2 [-5|10] \"V\" 1.5 7 DUMMY_NODE_VECTOR3 VECTOR_XXX,Node1;\n", "environment_variables",
         "[EnvironmentVariable { env_var_name: \"Env\", env_var_type: EnvTypeData, min: -5, max: 10, unit: \"V\", "
         "initial_value: 1.5, ev_id: 7, access_type: DummyNodeVector3, access_nodes: [AccessNodeVectorXXX, "
         "AccessNodeName(\"Node1\")] }]"},
        {"environment variable with no access nodes", "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 ;\n",
         "environment_variables",
         "[EnvironmentVariable { env_var_name: \"E\", env_var_type: EnvTypeFloat, min: 0, max: 1, unit: \"\", "
         "initial_value: 0.0, ev_id: 1, access_type: DummyNodeVector0, access_nodes: [] }]"},
        {"access type 4", "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR4 X;\n", "environment_variables", "[]",
         "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR4 X;\n"},
        {"access type with two digits", "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR10 X;\n",
         "environment_variables", "[]", "EV_ E: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR10 X;\n"},
        {"environment variable data", "ENVVAR_DATA_ E: 4;\n", "environment_variable_data",
         "[EnvironmentVariableData { env_var_name: \"E\", data_size: 4 }]"},
        {"signal type", "SGTYPE_ GearType: 8@1+ (1,0) [0|3] \"\" 0 Gear;\n", "signal_types",
         "[SignalType { signal_type_name: \"GearType\", signal_size: 8, byte_order: LittleEndian, value_type: "
         "Unsigned, factor: 1.0, offset: 0.0, min: 0.0, max: 3.0, unit: \"\", default_value: 0.0, value_table: "
         "\"Gear\" }]"},
        {"signal type with a comma before the table", "SGTYPE_ T: 8@1+ (1,0) [0|3] \"\" 0,Gear;\n", "signal_types",
         "[]", "SGTYPE_ T: 8@1+ (1,0) [0|3] \"\" 0,Gear;\n"},
        {"comments of every kind",
         "CM_ \"net\";\nCM_ BU_ N \"node\";\nCM_ BO_ 5 \"msg\nsecond line\";\nCM_ SG_ 5 S \"sig's\\\";\nCM_ EV_ E "
         "\"ev\";\n",
         "comments",
         "[Plain { comment: \"net\" }, Node { node_name: \"N\", comment: \"node\" }, Message { message_id: "
         "MessageId(5), comment: \"msg\\nsecond line\" }, Signal { message_id: MessageId(5), signal_name: \"S\", "
         "comment: \"sig's\\\\\" }, EnvVar { env_var_name: \"E\", comment: \"ev\" }]"},
        {"comment with a space before the semicolon", "CM_ \"x\" ;\n", "comments", "[]", "CM_ \"x\" ;\n"},
        {"attribute definitions",
         "BA_DEF_ BO_  \"GenMsgSendType\" ENUM  \"Cyclic\",\"Event\";\nBA_DEF_  \"Bus\" STRING ;\nBA_DEF_ SG_ "
         "\"S\" INT 0 1;\nBA_DEF_ BU_ \"N\" HEX 0 1;\nBA_DEF_ EV_ \"E\" FLOAT 0 1;\n",
         "attribute_definitions",
         "[Message(\"\\\"GenMsgSendType\\\" ENUM  \\\"Cyclic\\\",\\\"Event\\\"\"), Plain(\"\\\"Bus\\\" STRING \"), "
         "Signal(\"\\\"S\\\" INT 0 1\"), Node(\"\\\"N\\\" HEX 0 1\"), EnvironmentVariable(\"\\\"E\\\" FLOAT 0 1\")]"},
        {"semicolon inside a quoted enumeration value", "BA_DEF_ BO_ \"A\" ENUM \"x;y\";\n", "attribute_definitions",
         "[]", "BA_DEF_ BO_ \"A\" ENUM \"x;y\";\n"},
        {"definition without a semicolon", "BA_DEF_ BO_ \"A\" INT 0 1\n", "attribute_definitions", "[]",
         "BA_DEF_ BO_ \"A\" INT 0 1\n"},
        {"attribute defaults", "BA_DEF_DEF_  \"A\" 5;\nBA_DEF_DEF_ \"B\" \"text\";\n", "attribute_defaults",
         "[AttributeDefault { attribute_name: \"A\", attribute_value: AttributeValueF64(5.0) }, AttributeDefault { "
         "attribute_name: \"B\", attribute_value: AttributeValueCharString(\"text\") }]"},
        {"attribute values",
         "BA_ \"Net\" \"x\";\nBA_ \"N\" BU_ Node 1;\nBA_ \"M\" BO_ 5 2.5;\nBA_ \"M\" BO_ 6 ;\nBA_ \"S\" SG_ 5 Sig "
         "-1;\nBA_ \"E\" EV_ Env \"v\";\n",
         "attribute_values",
         "[AttributeValueForObject { attribute_name: \"Net\", attribute_value: RawAttributeValue("
         "AttributeValueCharString(\"x\")) }, AttributeValueForObject { attribute_name: \"N\", attribute_value: "
         "NetworkNodeAttributeValue(\"Node\", AttributeValueF64(1.0)) }, AttributeValueForObject { attribute_name: "
         "\"M\", attribute_value: MessageDefinitionAttributeValue(MessageId(5), Some(AttributeValueF64(2.5))) }, "
         "AttributeValueForObject { attribute_name: \"M\", attribute_value: MessageDefinitionAttributeValue("
         "MessageId(6), None) }, AttributeValueForObject { attribute_name: \"S\", attribute_value: "
         "SignalAttributeValue(MessageId(5), \"Sig\", AttributeValueF64(-1.0)) }, AttributeValueForObject { "
         "attribute_name: \"E\", attribute_value: EnvVariableAttributeValue(\"Env\", "
         "AttributeValueCharString(\"v\")) }]"},
        {"message attribute without the space before the semicolon", "BA_ \"M\" BO_ 6;\n", "attribute_values", "[]",
         "BA_ \"M\" BO_ 6;\n"},
        {"hexadecimal attribute value", "BA_ \"M\" BO_ 6 0x10;\n", "attribute_values", "[]",
         "BA_ \"M\" BO_ 6 0x10;\n"},
        {"value descriptions",
         "VAL_ 5 Sig 0 \"Off\" 1 \"On\" -2.5 \"Neg\" ;\nVAL_ 5 Empty ;\nVAL_ Env 1 \"x\";\n",
         "value_descriptions",
         "[Signal { message_id: MessageId(5), signal_name: \"Sig\", value_descriptions: [ValDescription { a: 0.0, b: "
         "\"Off\" }, ValDescription { a: 1.0, b: \"On\" }, ValDescription { a: -2.5, b: \"Neg\" }] }, Signal { "
         "message_id: MessageId(5), signal_name: \"Empty\", value_descriptions: [] }, EnvironmentVariable { "
         "env_var_name: \"Env\", value_descriptions: [ValDescription { a: 1.0, b: \"x\" }] }]"},
        {"value and text not separated", "VAL_ 5 Sig 0\"Off\";\n", "value_descriptions", "[]",
         "VAL_ 5 Sig 0\"Off\";\n"},
        {"CM_ lines after BA_ lines are not read", "BA_ \"A\" 1;\nCM_ \"late\";\n", "comments", "[]",
         "CM_ \"late\";\n"},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace narvo
