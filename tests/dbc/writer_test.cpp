// The DBC text writer: identifier and number rules, the written statements,
// the drafts it refuses, and what our own grammar reads back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbc/database.hpp"
#include "dbc/writer.hpp"

namespace narvo {
namespace {

// Checks the writer against exact expected text, from the name and number rules through whole
// statements to refused drafts, and ends with a round trip through the parser. Small builders
// supply a minimal draft, and a test sets just the fields it is about. Most statement tests go
// through a helper that cuts off the fixed header, so their expectations begin at the node line;
// one test pins that header in full. When writing fails, the helper records a failure and returns
// an empty string, so the calling test carries on.
std::string written(const std::vector<DraftMessage>& messages, const std::vector<std::string>& nodes = {"Vector__XXX"}) {
    auto text = write_dbc_text(messages, nodes);
    EXPECT_TRUE(text.has_value()) << text.error();
    // The header lists keywords such as BO_TX_BU_ and BU_SG_REL_, but none followed by a colon, so
    // the first hit is the node line.
    return text ? text->substr(text->find("BU_:")) : std::string();
}

// The remaining fields keep their defaults: start bit 0, 8 bits, little endian and unsigned,
// written as "0|8@1+".
DraftSignal signal_named(std::string name) {
    DraftSignal signal;
    signal.name = std::move(name);
    return signal;
}

// A test with two messages passes its own identifiers, as the default would give both 256.
DraftMessage message_with(std::vector<DraftSignal> signals, std::uint32_t id = 256) {
    DraftMessage message;
    message.name = "Msg";
    message.id = id;
    message.signals = std::move(signals);
    return message;
}

// Inner blanks and dashes become underscores, outer blanks and other characters go, and a leading
// digit gets an underscore in front. "Unnamed" stands in when nothing is left, as for a name made
// of umlauts alone. The em space literal is split because "b" is a hex digit and would otherwise
// be read as part of the escape.
TEST(DbcIdentifierRule, CleansNames) {
    const struct {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"Engine Data-1", "Engine_Data_1"}, {"1st gear", "_1st_gear"}, {"\xC3\xBC\xC3\xB6", "Unnamed"},
        {"", "Unnamed"},  {"  ", "Unnamed"},  {"a\xE2\x80\x83" "b", "a_b"},  // an em space is white space
        {"  Body CU ", "Body_CU"}, {"Speed!", "Speed"}, {"2ECU", "_2ECU"}, {"_x", "_x"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_dbc_identifier(c.typed), c.expected) << c.typed;
}

// Small values are written without an exponent, so 0.00001 stays readable. Anything that vanishes
// within nine decimals becomes "0", but a negative one keeps its sign: -1e-12 gives "-0".
TEST(DbcNumberRule, WholeValuesAsIntegersOthersWithNineDecimals) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {{1.0, "1"}, {-40.0, "-40"}, {4294967295.0, "4294967295"}, {65535.0, "65535"}, {0.1, "0.1"},
                 {0.00001, "0.00001"}, {1e-12, "0"}, {-1e-12, "-0"}, {0.0000000001, "0"}, {-0.25, "-0.25"},
                 {12.5, "12.5"}};
    for (const auto& c : cases) EXPECT_EQ(format_dbc_number(c.value), c.expected) << c.value;
}

TEST(DbcTextWriter, EmptyDraftIsTheHeaderAndThePlaceholderNode) {
    const auto text = write_dbc_text({}, {"Vector__XXX"});
    ASSERT_TRUE(text.has_value());
    std::string expected = "VERSION \"Narvo DBC Editor\"\n\nNS_ :\n";
    // The whole text is compared below, so the order of these keywords is part of the expectation,
    // not just their presence.
    for (const char* keyword : {"NS_DESC_", "CM_", "BA_DEF_", "BA_", "VAL_", "CAT_DEF_", "CAT_", "FILTER", "BA_DEF_DEF_",
                                "EV_DATA_", "ENVVAR_DATA_", "SGTYPE_", "SGTYPE_VAL_", "BA_DEF_SGTYPE_", "BA_SGTYPE_",
                                "SIG_TYPE_REF_", "VAL_TABLE_", "SIG_GROUP_", "SIG_VALTYPE_", "SIGTYPE_VALTYPE_", "BO_TX_BU_",
                                "BA_DEF_REL_", "BA_REL_", "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_", "BU_BO_REL_",
                                "SG_MUL_VAL_"}) {
        expected += std::string("\t") + keyword + "\n";
    }
    EXPECT_EQ(*text, expected + "\nBS_:\n\nBU_: Vector__XXX\n\n");
    EXPECT_EQ(text->find('\r'), std::string::npos);
    // The header must be readable by itself, since an empty draft is a valid one.
    EXPECT_TRUE(parse_dbc_text(*text).has_value());
}

TEST(DbcTextWriter, NodeLineGathersTransmittersAndReceiversSorted) {
    DraftMessage message = message_with({signal_named("S")});
    message.transmitter = "ECU1";
    message.signals[0].receivers = "ECU3, ECU1";
    // ECU1 is given as node, transmitter and receiver but is listed once. ECU3 is known only as a
    // receiver and still joins the line.
    EXPECT_TRUE(written({message}, {"ECU2", "ECU1"}).starts_with("BU_: ECU1 ECU2 ECU3\n"));
    // An empty receivers text is written as the placeholder, which the node line does not gain.
    message.signals[0].receivers = "";
    // The order goes by character code, so the capital letters of "ECU1" come before "ecu";
    // sorting without regard to case would turn them round.
    const std::string text = written({message}, {"ecu", "ECU1"});
    EXPECT_TRUE(text.starts_with("BU_: ECU1 ecu\n")) << text;
    // The two quotes are the empty unit that stands before the receivers.
    EXPECT_NE(text.find("\"\" Vector__XXX\n"), std::string::npos);
}

TEST(DbcTextWriter, SignalLinePieces) {
    DraftSignal signal = signal_named("1st gear");
    signal.multiplexer = "  m3 ";
    signal.start_bit = 8;
    signal.size = 12;
    signal.byte_order = ByteOrder::BigEndian;
    signal.is_signed = true;
    signal.factor = 0.1;
    signal.offset = -40;
    signal.min = 0.0000000001;
    signal.max = 65535;
    signal.unit = "\"deg C\"";
    signal.receivers = "A B,,C";
    DraftMessage message = message_with({signal});
    message.name = "Engine Data-1";
    message.transmitter = "";
    message.size = 8;
    // "@0-" is big endian and signed. The minimum of 1e-10 rounds to 0, the unit loses its own
    // quotes, and "A B,,C" gives three receivers, with the empty piece dropped. The empty
    // transmitter is written as "Unnamed" and joins the node line under that name; Vector__XXX
    // comes from the helper's default nodes.
    EXPECT_EQ(written({message}), "BU_: A B C Unnamed Vector__XXX\n\n"
                                  "BO_ 256 Engine_Data_1: 8 Unnamed\n"
                                  " SG_ _1st_gear m3 : 8|12@0- (0.1,-40) [0|65535] \"deg C\" A,B,C\n\n");
}

TEST(DbcTextWriter, CommentsAttributesAndValueDescriptions) {
    DraftSignal signal = signal_named("Mode");
    // Quotes must come out escaped, while the single backslash stays as it is and the carriage
    // return is dropped.
    signal.comment = "say \"hi\" C:\\\r\nend";
    // Both "=" and ":" separate value and label. "2" has no label and is written with an empty
    // one; blank lines and the entry without a value are passed over.
    signal.value_descriptions = "0 = \"Off\"\n1: On\n2\n\n   \n= skipped";
    DraftMessage first = message_with({signal}, 256);
    first.comment = "first\nsecond line";
    // The kind of definition follows from the fields: a list of labels gives ENUM, a numeric
    // definition is written as given, and neither of them gives STRING.
    first.attributes = {{"GenMsgSendType", "2", {"Cyclic", "Event", "IfActive"}, ""}, {"Note", "a\"b", {}, ""}};
    DraftMessage second = message_with({}, 512);
    second.name = "Other";
    // The second message names other labels for GenMsgSendType, but an attribute is defined once,
    // from its first use, so X and Y do not appear. The blank Note gets no value line, and " 10 "
    // is trimmed.
    second.attributes = {{"GenMsgSendType", "0", {"X", "Y"}, ""}, {"Note", "  ", {}, ""}, {"Cycle", " 10 ", {}, "INT 0 100"}};
    const std::string text = written({first, second});
    const std::string owned = text.substr(text.find("CM_ "));
    // Definitions stand in order of first use across the messages, values message by message.
    // Enumeration values are written as bare numbers, strings in quotes.
    EXPECT_EQ(owned,
              "CM_ BO_ 256 \"first\nsecond line\";\n"
              "CM_ SG_ 256 Mode \"say \\\"hi\\\" C:\\\\\nend\";\n\n"
              "BA_DEF_ BO_ \"GenMsgSendType\" ENUM \"Cyclic\",\"Event\",\"IfActive\";\n"
              "BA_DEF_ BO_ \"Note\" STRING;\n"
              "BA_DEF_ BO_ \"Cycle\" INT 0 100;\n\n"
              "BA_ \"GenMsgSendType\" BO_ 256 2;\n"
              "BA_ \"Note\" BO_ 256 \"a\\\"b\";\n"
              "BA_ \"GenMsgSendType\" BO_ 512 0;\n"
              "BA_ \"Cycle\" BO_ 512 10;\n\n"
              "VAL_ 256 Mode 0 \"Off\" 1 \"On\" 2 \"\";\n");
}

TEST(DbcTextWriter, BlankLineBeforeValueDescriptionsFollowsTheTexts) {
    // Only blank lines: no VAL_ line and no blank line for the group.
    DraftSignal blank = signal_named("S");
    blank.value_descriptions = "\n  \n";
    // The two line feeds are the end of the signal line and the blank line that closes the
    // message.
    EXPECT_TRUE(written({message_with({blank})}).ends_with("Vector__XXX\n\n"));
    // Lines without a value: no VAL_ line, but the text is not blank.
    DraftSignal valueless = signal_named("S");
    valueless.value_descriptions = "= Off";
    // The third line feed is the blank line that opens the group, written although no entry
    // follows it.
    EXPECT_TRUE(written({message_with({valueless})}).ends_with("Vector__XXX\n\n\n"));
}

TEST(DbcTextWriter, RefusesDraftsThatCannotBeWrittenSoundly) {
    // The typed names differ, yet both clean to Engine_Speed, so duplicates have to be looked for
    // among the cleaned names.
    DraftMessage twins = message_with({signal_named("Engine Speed"), signal_named("Engine-Speed")});
    DraftSignal infinite = signal_named("I");
    infinite.max = std::numeric_limits<double>::infinity();
    const struct {
        DraftMessage message;
        const char* reason;
    } cases[] = {
        {twins, "Message Msg has two signals named Engine_Speed; give each signal its own name."},
        {message_with({infinite}), "Signal I of message Msg has a scaling or range that is not a finite number."},
    };
    for (const auto& c : cases) {
        const auto text = write_dbc_text({c.message}, {});
        ASSERT_FALSE(text.has_value()) << c.reason;
        // The reason is compared in full: it quotes the cleaned signal name, which tells the user
        // where the clash comes from.
        EXPECT_EQ(text.error(), c.reason);
    }
    // Extended identifiers (bit 31 with 29 bits) are written as stored.
    EXPECT_NE(written({message_with({}, 0x9FFFFFFF)}).find("BO_ 2684354559 Msg"), std::string::npos);
}

TEST(DbcTextWriter, ReadsBackThroughOurGrammar) {
    // The three marks cover a multiplexer switch (M), a signal present when the switch is 12
    // (m12), and one that is both (m3M).
    DraftSignal mux = signal_named("Mux");
    mux.multiplexer = "M";
    DraftSignal both = signal_named("Both");
    both.multiplexer = "m3M";
    DraftSignal muxed = signal_named("Muxed");
    muxed.multiplexer = "m12";
    muxed.comment = "two\nlines";
    muxed.value_descriptions = "1 = One";
    // Bit 31 marks the identifier as extended and has to come back with it, not be masked off.
    DraftMessage message = message_with({mux, both, muxed}, 0x80000123);
    message.comment = "quote \" here";
    message.attributes = {{"Cycle", "10", {}, "INT 0 100"}, {"Kind", "1", {"Off", "On"}, ""}};
    const auto text = write_dbc_text({message}, {"Gateway"});
    ASSERT_TRUE(text.has_value());
    const auto parsed = parse_dbc_text(*text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DbcDatabase database(*parsed, {}, *text);
    const std::vector<DraftMessage> back = draft_messages_from_database(database);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, 0x80000123u);
    EXPECT_EQ(back[0].comment, "quote \" here");
    ASSERT_EQ(back[0].attributes.size(), 2u);
    EXPECT_EQ(back[0].attributes[0].value, "10");
    // The definition must survive along with the value, or writing the draft again would turn the
    // number into a string attribute.
    EXPECT_EQ(back[0].attributes[0].number_definition, "INT 0 100");
    EXPECT_EQ(back[0].attributes[1].enum_values, (std::vector<std::string>{"Off", "On"}));
    EXPECT_EQ(back[0].attributes[1].number_definition, "");
    ASSERT_EQ(back[0].signals.size(), 3u);
    EXPECT_EQ(back[0].signals[0].multiplexer, "M");
    EXPECT_EQ(back[0].signals[1].multiplexer, "m3M");
    EXPECT_EQ(back[0].signals[2].multiplexer, "m12");
    EXPECT_EQ(back[0].signals[2].comment, "two\nlines");
    // The written list of numbers and quoted labels is turned back into the "value = label" form
    // of the draft text.
    EXPECT_EQ(back[0].signals[2].value_descriptions, "1 = One");
    // A mark the grammar does not know makes the text fail to parse whole.
    message.signals[0].multiplexer = "X";
    // The writer passes an unknown mark through without refusing it, so it is up to the reader to
    // notice.
    const std::string unreadable = *write_dbc_text({message}, {});
    // This parser skips what it cannot read and still succeeds; the count is the only sign that
    // the signal is gone.
    EXPECT_EQ(parse_dbc_text(unreadable)->skipped_statement_count, 1u);
    // The strict parser turns the same skipped statement into an error.
    const auto whole = parse_whole_dbc_text(unreadable);
    ASSERT_FALSE(whole.has_value());
    // The line number counts from the top of the text: 31 lines up to the last header keyword,
    // then BS_ on 33, the node line on 35, the message on 37 and its first signal on 38.
    EXPECT_TRUE(whole.error().starts_with("Line 38 of the DBC could not be read: SG_ Mux X : 0|8@1+")) << whole.error();
}

}  // namespace
}  // namespace narvo
