/*
 * Tests the way from DBC text to lookup tables, mostly on short texts written in the tests
 * themselves. parse_dbc and parse_dbc_text turn a text into a DBC and list the statements they
 * skip; DbcDatabase builds its tables from that result and the source text; load_dbc_file does
 * both for a file on disk and adds warnings. Many texts start with test::kDbcHead, which takes up
 * two lines, so expected line numbers count from there. The last test feeds random and cut texts
 * through parsing, the database and the signal codec without checking results.
 */
#include "dbc/database.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "dbc/render.hpp"
#include "dbc/codec.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {


// One small file with a line of every section.
const std::string kEverySection = R"(VERSION "1.0"

NS_ :
	NS_DESC_
	CM_

BS_: 500

BU_: ECU1 ECU2

VAL_TABLE_ Gear 0 "Park" 1 "Reverse" 2 "Neutral" ;

BO_ 256 Engine: 8 ECU1
 SG_ Mux M : 0|4@1+ (1,0) [0|15] "" ECU2
 SG_ Rpm m0 : 8|16@1+ (0.25,0) [0|16383.75] "rpm" ECU2
 SG_ GearSig m1 : 8|8@1+ (1,0) [0|3] "" ECU2
 SG_ Temp : 39|8@0- (1,-40) [-40|87] "degC" ECU2,ECU1
 SG_ Ratio : 32|32@1- (1,0) [0|0] "" ECU2

BO_ 2147484672 Ext: 64 Vector__XXX

BO_TX_BU_ 256 : ECU1,ECU2;

EV_ EnvSpeed: 0 [0|300] "km/h" 0 1 DUMMY_NODE_VECTOR0 Vector__XXX;

ENVVAR_DATA_ EnvBlob: 8;

SGTYPE_ GearType: 8@1+ (1,0) [0|3] "" 0 Gear;

CM_ "network";
CM_ BO_ 256 "engine data";
CM_ SG_ 256 Rpm "engine speed";

BA_DEF_ BO_  "GenMsgSendType" ENUM  "Cyclic","Event";
BA_DEF_  "BusType" STRING ;
BA_DEF_DEF_  "GenMsgSendType" "Cyclic";
BA_ "BusType" "CAN FD";
BA_ "GenMsgSendType" BO_ 256 1;

VAL_ 256 Temp -40 "Cold" 87 "Hot" ;

SIG_TYPE_REF_ 256 GearSig : GearType;

SIG_GROUP_ 256 Group1 1 : Rpm Temp;

SIG_VALTYPE_ 256 Ratio : 1;

SG_MUL_VAL_ 256 Rpm Mux 0-0;
)";

TEST(ParseDbcText, ReadsAFileWithEverySection) {
    const auto parsed = parse_dbc_text(kEverySection);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DBC& d = *parsed;
    EXPECT_EQ(d.version.text, "1.0");
    EXPECT_EQ(d.new_symbols.size(), 2U);
    ASSERT_TRUE(d.bit_timing.has_value());
    EXPECT_EQ(d.bit_timing->size(), 1U);
    // nodes holds one entry for each BU_ line, not for each node: "BU_: ECU1 ECU2" counts once and
    // has both in its names list.
    EXPECT_EQ(d.nodes.size(), 1U);
    EXPECT_EQ(d.value_tables.size(), 1U);
    // Ends the test if a message is missing, because the checks below index messages[0].
    ASSERT_EQ(d.messages.size(), 2U);
    EXPECT_EQ(d.messages[0].signals.size(), 5U);
    EXPECT_EQ(d.message_transmitters.size(), 1U);
    EXPECT_EQ(d.environment_variables.size(), 1U);
    EXPECT_EQ(d.environment_variable_data.size(), 1U);
    EXPECT_EQ(d.signal_types.size(), 1U);
    EXPECT_EQ(d.comments.size(), 3U);
    EXPECT_EQ(d.attribute_definitions.size(), 2U);
    EXPECT_EQ(d.attribute_defaults.size(), 1U);
    EXPECT_EQ(d.attribute_values.size(), 2U);
    EXPECT_EQ(d.value_descriptions.size(), 1U);
    EXPECT_EQ(d.signal_type_refs.size(), 1U);
    EXPECT_EQ(d.signal_groups.size(), 1U);
    EXPECT_EQ(d.signal_extended_value_type_list.size(), 1U);
    EXPECT_EQ(d.extended_multiplex.size(), 1U);
    // The SIG_VALTYPE_ line makes Ratio a float signal.
    EXPECT_EQ(d.messages[0].signals[4].extended_value_type, SignalExtendedValueType::IEEEfloat32Bit);
    EXPECT_EQ(d.messages[0].signals[3].extended_value_type, SignalExtendedValueType::SignedOrUnsignedInteger);
}

TEST(ParseDbcText, LineEndsAndBlankRests) {
    // A last line without a line end must be read like one with it; comparing the rendered texts
    // covers the whole DBC in one check.
    const auto without = parse_dbc("VERSION \"\"\nNS_ :\nBU_: A");
    const auto with = parse_dbc("VERSION \"\"\nNS_ :\nBU_: A\n");
    ASSERT_TRUE(without.has_value());
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(render_dbc(*without), render_dbc(*with));
    EXPECT_TRUE(parse_dbc(test::kDbcHead + "\n\r\n  \t\n").has_value());
}

TEST(ParseDbcText, SkippedLinesAreNamedAndQuotedShort) {
    const auto stray = parse_dbc_text(test::kDbcHead + "BO_ 1 M: 8 A\n  stray words\n");
    ASSERT_TRUE(stray.has_value()) << stray.error();
    ASSERT_EQ(stray->skipped_statements.size(), 1U);
    EXPECT_EQ(stray->skipped_statements[0].line, 4U);
    EXPECT_EQ(stray->skipped_statements[0].quote, "stray words");
    EXPECT_EQ(stray->messages.size(), 1U);

    const auto full = parse_dbc(test::kDbcHead + "BU_: A\nstray\n");
    ASSERT_TRUE(full.has_value()) << render_parse_error(full.error());
    EXPECT_EQ(full->skipped_statement_count, 1U);
    EXPECT_EQ(full->skipped_statements.at(0).quote, "stray");
    EXPECT_EQ(full->nodes.size(), 1U);

    // An unreadable line is skipped alone: what follows it loads.
    std::string big = test::kDbcHead + "}";
    // The brace has no line end of its own, so it joins the first of the 200000 message lines.
    // Only that line is lost, which leaves 199999 messages.
    for (int i = 0; i < 200000; ++i) big += "BO_ 1 M: 8 X\n";
    const auto after = parse_dbc_text(big);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(after->messages.size(), 199999U);
    ASSERT_EQ(after->skipped_statements.size(), 1U);
    EXPECT_EQ(after->skipped_statements[0].quote, "}BO_ 1 M: 8 X");
    // A long line is quoted at a readable length.
    const auto long_line = parse_dbc_text(test::kDbcHead + "}" + std::string(5000, 'y') + "\nBU_: A\n");
    ASSERT_TRUE(long_line.has_value()) << long_line.error();
    // The quote keeps 60 characters, here the brace and 59 of the 5000 letters, and an ellipsis
    // marks the cut.
    EXPECT_EQ(long_line->skipped_statements.at(0).quote, "}" + std::string(59, 'y') + "…");

    // A text in which nothing reads is refused, its error of readable length.
    const auto syntax = parse_dbc_text(std::string(5000, 'x'));
    ASSERT_FALSE(syntax.has_value());
    EXPECT_LT(syntax.error().size(), 300U);
    EXPECT_TRUE(syntax.error().starts_with("Syntax(Error(Error { input: \"xxx")) << syntax.error();
    EXPECT_EQ(parse_dbc_text("").error(), "DBC file is empty");
    // A text of only blanks and line ends gets the same message as an empty one, not a syntax
    // error.
    EXPECT_EQ(parse_dbc_text(" \r\n\t").error(), "DBC file is empty");
}

TEST(ParseDbcText, ReadsFilesOfOtherTools) {
    // Byte-order mark, statements of keywords the grammar does not know, and
    // blocks out of the usual order.
    const std::string text = "\xEF\xBB\xBFVERSION \"\"\nNS_ :\nBU_: A\nBO_ 1 M1: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n"
                             "BU_SG_REL_ \"x;y\" BU_SG_REL_ A SG_ 1 S;\n"
                             "BA_DEF_ BO_ \"A1\" INT 0 1;\nBA_DEF_REL_ BU_SG_REL_ \"R\" INT 0 1;\n"
                             "BA_DEF_DEF_ \"A1\" 0;\nBA_DEF_DEF_REL_ \"R\" 0;\nBA_ \"A1\" BO_ 1 1;\n"
                             "CM_ SG_ 1 S \"late comment\";\nBO_ 2 M2: 8 A\n"
                             "CAT_DEF_ 1 \"c\" 0;\nFILTER 0 \"f\" ;\nEV_DATA_ E: 1;\nSGTYPE_VAL_ T 0 \"a\";\n"
                             "VAL_ 1 S 0 \"Zero\" ;\n";
    const auto parsed = parse_dbc_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->messages.size(), 2U);
    // BA_DEF_REL_ and BA_DEF_DEF_REL_ are not counted among the ordinary definitions and defaults,
    // so each list has just its one entry for "A1".
    EXPECT_EQ(parsed->attribute_definitions.size(), 1U);
    EXPECT_EQ(parsed->attribute_defaults.size(), 1U);
    EXPECT_EQ(parsed->attribute_values.size(), 1U);
    ASSERT_EQ(parsed->comments.size(), 1U);
    EXPECT_EQ(parsed->value_descriptions.size(), 1U);
    EXPECT_EQ(std::get<CommentSignal>(parsed->comments[0]).comment, "late comment");

    // A malformed line of a known keyword is skipped and named; the rest loads.
    const auto broken = parse_dbc_text(test::kDbcHead + "BA_ \"A\" 1;\nFOO_ 1;\nCM_ \"x\" y;\nBU_: A\n");
    ASSERT_TRUE(broken.has_value()) << broken.error();
    ASSERT_EQ(broken->skipped_statements.size(), 1U);
    EXPECT_EQ(broken->skipped_statements[0].line, 5U);
    EXPECT_EQ(broken->skipped_statements[0].quote, "CM_ \"x\" y;");
    EXPECT_EQ(broken->attribute_values.size(), 1U);
    EXPECT_EQ(broken->nodes.at(0).names, std::vector<std::string>{"A"});
    // An unknown statement without its semicolon at the end of the text, and an
    // orphan signal line, are skipped and named too.
    for (const std::string& unfinished : {test::kDbcHead + "BU_SG_REL_ A\n", test::kDbcHead + "BU_: A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n"}) {
        const auto skipped = parse_dbc_text(unfinished);
        ASSERT_TRUE(skipped.has_value()) << skipped.error();
        EXPECT_EQ(skipped->skipped_statement_count, 1U) << unfinished;
        EXPECT_TRUE(skipped->messages.empty()) << unfinished;
    }
}

TEST(DbcDatabase, BuildsTheTablesReadFromTheText) {
    const std::string text = test::kDbcHead +
                             "BU_: ECU1 ECU2\n"
                             "VAL_TABLE_ Gear 0 \"Park\" 1 \"Reverse\" 2 \"Neutral\" ;\n"
                             "BO_ 256 M: 8 ECU1\n SG_ GearSig : 0|8@1+ (1,0) [0|3] \"\" ECU2\n SG_ Plain : 8|8@1+ (1,0) [0|3] \"\" ECU2\n"
                             "SGTYPE_ GearType: 8@1+ (1,0) [0|3] \"\" 0 Gear;\n"
                             "BA_DEF_ BO_  \"GenMsgSendType\" ENUM  \"Cyclic\",\"Event\";\n"
                             "BA_ \"GenMsgSendType\" BO_ 2147483904 1;\n"
                             "SIG_TYPE_REF_ 256 GearSig : GearType;\n";
    auto parsed = parse_dbc_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DbcDatabase db(std::move(*parsed), "/tmp/x.dbc", text);
    EXPECT_EQ(db.node_names, (std::vector<std::string>{"ECU1", "ECU2"}));
    EXPECT_EQ(db.enum_attribute_values.at("GenMsgSendType"), (std::vector<std::string>{"Cyclic", "Event"}));
    // The attribute names message 2147483904, which is 0x80000100, and the table holds it under
    // 0x100: bit 31, the extended flag, is not part of the key.
    ASSERT_EQ(db.message_attributes.at(0x100).size(), 1U);
    // The value stays the written index 1; the label it stands for, "Event", has to be looked up
    // in labels.
    EXPECT_EQ(db.message_attributes.at(0x100)[0].value, "1");
    EXPECT_EQ(db.message_attributes.at(0x100)[0].labels, (std::vector<std::string>{"Cyclic", "Event"}));
    EXPECT_EQ(db.value_table_text.at("Gear"), "0 = Park\n1 = Reverse\n2 = Neutral");
    EXPECT_EQ(db.value_table_of_signal_type.at("GearType"), "Gear");
    // GearSig has no VAL_ line of its own. Its text is found by way of SIG_TYPE_REF_ to GearType,
    // from there to the table Gear, and then to the text of that table.
    EXPECT_EQ(db.value_description_text(256, "GearSig"), "0 = Park\n1 = Reverse\n2 = Neutral");
    EXPECT_EQ(db.value_description_text(256, "Plain"), "");
    EXPECT_EQ(db.source_text, text);
}

// The database of a text that loads.
DbcDatabase database_from(const std::string& text) {
    auto parsed = parse_dbc_text(text);
    // EXPECT and not ASSERT, because the fatal assertions of GoogleTest only work in functions
    // that return void. After a failed parse the calling test goes on with an empty database.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    if (!parsed) return {};
    return DbcDatabase(std::move(*parsed), "", text);
}

TEST(DbcDatabase, StatementEdgeCases) {
    const std::string text = test::kDbcHead +
                             "BU_: A\n"
                             "BA_ \"Split\" BO_ 1 \"two;\nlines\";\n"
                             "BA_ \"Empty\" BO_ 3 ;\n"
                             "BA_ \"Glued\" BO_ 5;\n"
                             "BA_ \"Sig\" SG_ 6 S 1;\n"
                             "BA_ \"Phrase\" BO_ 7 \"a b c\" ;\n"
                             "BA_ \"Number\" BO_ 8 +1.50;\n"
                             "VAL_TABLE_ T 1.50 \"x\" ;\nVAL_TABLE_ Empty ;\n"
                             "SGTYPE_ NoTable: 8@1+ (1,0) [0|3] \"\" 0 0;\n"
                             "BU_: Last\n";
    const DbcDatabase db = database_from(text);
    // A semicolon or a line end inside quotes belongs to the value and does not end the statement.
    EXPECT_EQ(db.message_attributes.at(1)[0].value, "two;\nlines");
    EXPECT_EQ(db.message_attributes.at(3)[0].value, "");
    // Without a value: with the blank before the semicolon an empty value;
    // without it the identifier runs into the semicolon and is no number.
    EXPECT_EQ(db.message_attributes.count(5), 0U);
    // This attribute belongs to signal S, so it is not listed among the attributes of message 6.
    EXPECT_EQ(db.message_attributes.count(6), 0U);
    EXPECT_EQ(db.message_attributes.at(7)[0].value, "a b c");
    // Numbers as written.
    EXPECT_EQ(db.message_attributes.at(8)[0].value, "+1.50");
    EXPECT_EQ(db.message_attributes.size(), 4U);
    // The table keeps the number as it is written, 1.50, while the numbers of VAL_ lines are
    // converted and printed anew, as ValueDescriptionNumbers shows.
    EXPECT_EQ(db.value_table_text.at("T"), "1.50 = x");
    // A table without pairs gets no entry at all, rather than one with empty text.
    EXPECT_EQ(db.value_table_text.count("Empty"), 0U);
    EXPECT_EQ(db.value_table_of_signal_type.count("NoTable"), 0U);
    // Of two BU_ lines the later one replaces the earlier; their names are not joined.
    EXPECT_EQ(db.node_names, std::vector<std::string>{"Last"});
}

// Statements that no rule reads are skipped whole: none of their words reach
// the tables, and what follows them is read.
TEST(DbcDatabase, SkippedStatementsLeaveTheTablesAlone) {
    const std::string text = test::kDbcHead +
                             "BU_: A\n"
                             "BA_ \"Split\" BO_ 1\n  \"two;\nlines\";\n"
                             "BA_ \"Open\" BO_ 2 5\nBU_: B\nCM_ \"x\";\n"
                             "BA_ \"Minus\" BO_ -4 1;\n"
                             "VAL_TABLE_ T 1.50 \"x\" ;\nVAL_TABLE_ T junk ;\n"
                             "SGTYPE_ NoTable: 8@1+ (1,0) [0|3] \"\" 0;\n"
                             "BU_: C \"//\" D\n"
                             "BA_ \"Cycle\" BO_ 9\n// 5;\n 100;\n";
    const DbcDatabase db = database_from(text);
    EXPECT_TRUE(db.message_attributes.empty());
    // The second line for T has no readable pair and is skipped, so it must not empty or replace
    // the table read before.
    EXPECT_EQ(db.value_table_text.at("T"), "1.50 = x");
    EXPECT_TRUE(db.value_table_of_signal_type.empty());
    EXPECT_EQ(db.node_names, std::vector<std::string>{"B"});
    EXPECT_EQ(db.dbc.comments.size(), 1U);
    std::vector<std::size_t> lines;
    for (const SkippedStatement& skipped : db.dbc.skipped_statements) lines.push_back(skipped.line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{4, 5, 7, 10, 12, 13, 14, 15, 17}));
    EXPECT_EQ(db.dbc.skipped_statement_count, 9U);
}

// An attribute takes the ENUM labels defined before it in the text; the
// database keeps the last definition of each name.
TEST(DbcDatabase, EnumerationLabelsKnownWhereTheAttributeStands) {
    const DbcDatabase db = database_from(test::kDbcHead +
                                         "BA_ \"E\" BO_ 1 0;\n"
                                         "BA_DEF_ BO_ \"E\" ENUM \"a\",\"b\";\n"
                                         "BA_DEF_ BU_ \"E\" ENUM \"node\";\n"
                                         "BA_ \"E\" BO_ 2 1;\n"
                                         "BA_DEF_ BO_ \"E\" ENUM \"c\" , \"d\";\n"
                                         "BA_DEF_ BO_ \"I\" INT 0 5;\n"
                                         "BA_ \"E\" BO_ 3 1;\nBA_ \"I\" BO_ 3 4;\n");
    EXPECT_EQ(db.message_attributes.at(1)[0].labels, std::vector<std::string>{});
    // The BU_ definition of the same name stands in between, but it is for nodes and must not
    // replace the labels for messages.
    EXPECT_EQ(db.message_attributes.at(2)[0].labels, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(db.message_attributes.at(3)[0].labels, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(db.message_attributes.at(3)[1].labels, std::vector<std::string>{});
    EXPECT_EQ(db.enum_attribute_values.size(), 1U);
    EXPECT_EQ(db.enum_attribute_values.at("E"), (std::vector<std::string>{"c", "d"}));
}

TEST(DbcDatabase, CommentsBehindStatementsAreNotRead) {
    // Each row sets only what its text defines. The default values stand for a table without the
    // entry, so each row also checks that its comment has put nothing into the other tables.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> nodes;
        std::string attribute = "";            // value of the BA_ for message 1, when the text has one
        std::vector<std::string> labels = {};  // ENUM labels of "E", when the text defines them
        std::string type_table = "";           // value table of signal type "T", when the text has one
    };
    // In the URL row the first two slashes stand inside quotes and are part of the value; only
    // those behind the semicolon start a comment.
    const Case cases[] = {
        {"node list", "BU_: A B // gateway and body", {"A", "B"}},
        {"node list glued to the comment", "BU_: A B//x\r\n", {"A", "B"}},
        {"comment line between node lines", "BU_: A\n// BU_: X Y\n", {"A"}},
        {"attribute value", "BA_ \"Cycle\" BO_ 1 100; // ms", {}, "100"},
        {"URL in a quoted value", "BA_ \"Doc\" BO_ 1 \"http://x/y\"; // link", {}, "http://x/y"},
        {"enumeration labels", "BA_DEF_ BO_ \"E\" ENUM \"On\",\"Off\"; // \"Error\"", {}, "", {"On", "Off"}},
        {"signal type table", "SGTYPE_ T: 8@1+ (1,0) [0|3] \"\" 0 Gear; // Gear table", {}, "", {}, "Gear"},
    };
    for (const Case& c : cases) {
        const DbcDatabase db = database_from(test::kDbcHead + c.text);
        EXPECT_EQ(db.node_names, c.nodes) << c.what;
        const auto attributes = db.message_attributes.find(1);
        // at() on the map would throw in the rows without an attribute, so a missing entry is
        // turned into the empty default before the comparison.
        EXPECT_EQ(attributes == db.message_attributes.end() ? "" : attributes->second.at(0).value, c.attribute)
            << c.what;
        const auto labels = db.enum_attribute_values.find("E");
        EXPECT_EQ(labels == db.enum_attribute_values.end() ? std::vector<std::string>{} : labels->second, c.labels)
            << c.what;
        const auto table = db.value_table_of_signal_type.find("T");
        EXPECT_EQ(table == db.value_table_of_signal_type.end() ? "" : table->second, c.type_table) << c.what;
    }
}

// message_by_id finds a message whether or not bit 31 is set in its raw identifier, while
// value_description_text compares that bit too. 256 and 2147483904, which is 0x80000100, therefore
// share the key 0x100 but have separate descriptions.
TEST(DbcDatabase, LookupsByFrameIdentifier) {
    const std::string text = test::kDbcHead +
                             "BO_ 256 Std: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"u\" X\n"
                             "BO_ 2147483904 Ext: 8 X\n SG_ E : 0|8@0- (2,1) [0|0] \"v\" X\n"
                             "BO_ 2147483939 Other: 8 X\n"
                             "VAL_ 2147483904 E 0 \"Off\" 1 \"On\" 2.5 \"Half\" ;\n";
    auto parsed = parse_dbc_text(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DbcDatabase db(std::move(*parsed), "", text);
    ASSERT_NE(db.message_by_id(0x100), nullptr);
    EXPECT_EQ(db.message_by_id(0x100)->message_name, "Ext");  // the later one wins
    ASSERT_NE(db.message_by_id(0x80000123), nullptr);
    EXPECT_EQ(db.message_by_id(0x80000123)->message_name, "Other");
    EXPECT_EQ(db.message_by_id(0x55), nullptr);
    EXPECT_EQ(db.value_description_text(0x80000100, "E"), "0 = Off\n1 = On\n2.5 = Half");
    EXPECT_EQ(db.value_description_text(0x100, "E"), "");  // all 32 bits compared
    // 0x100 leads to Ext, so E is found there. In "0|8@0-" the 0 behind @ means big-endian and the
    // minus sign means signed.
    const auto snapshot = db.signal_snapshot(0x100, "E");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->byte_order, ByteOrder::BigEndian);
    EXPECT_EQ(snapshot->value_type, ValueType::Signed);
    EXPECT_EQ(snapshot->factor, 2.0);
    EXPECT_EQ(snapshot->unit, "v");
    // S belongs to Std, which Ext hides under the same key, so this lookup does not reach it.
    EXPECT_FALSE(db.signal_snapshot(0x100, "S").has_value());
}

TEST(DbcDatabase, ValueDescriptionNumbers) {
    // Each number is written into a VAL_ line and must come back as shown: negative zero loses its
    // sign, and large and small numbers are written out in digits without an exponent, so 1e-7
    // becomes 0.0000001.
    const std::pair<const char*, const char*> numbers[] = {
        {"0", "0"},         {"-0", "0"},     {"-0.0", "0"},     {"3", "3"},       {"-1", "-1"}, {"1000", "1000"},
        {"1e20", "100000000000000000000"}, {"0.5", "0.5"}, {"2.75", "2.75"}, {"0.1", "0.1"}, {"1e-7", "0.0000001"},
        {"nan", "NaN"},     {"inf", "inf"},
    };
    for (const auto& [written, shown] : numbers) {
        const std::string text = test::kDbcHead + "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nVAL_ 1 S " + written +
                                 " \"Text\" ;\n";
        auto parsed = parse_dbc_text(text);
        ASSERT_TRUE(parsed.has_value()) << written << ": " << parsed.error();
        const DbcDatabase db(std::move(*parsed), "", text);
        EXPECT_EQ(db.value_description_text(1, "S"), std::string(shown) + " = Text") << written;
    }
}

TEST(DbcModel, LookupsAndRendering) {
    DBC d;
    // The variable has the same name as the signal below, so a lookup that compared only names
    // would meet this entry first.
    ValueDescriptionEnvVar env;
    env.env_var_name = "Sig";
    env.value_descriptions.push_back({1, "env"});
    d.value_descriptions.emplace_back(std::move(env));
    ValueDescriptionSignal signal;
    signal.message_id.value = 0x80000001;
    signal.signal_name = "Sig";
    d.value_descriptions.emplace_back(std::move(signal));
    EXPECT_EQ(d.signal_value_descriptions(1, "Sig"), nullptr);
    ASSERT_NE(d.signal_value_descriptions(0x80000001, "Sig"), nullptr);
    // A signal entry without descriptions gives an empty list, which a caller can tell from the
    // null pointer for no entry.
    EXPECT_TRUE(d.signal_value_descriptions(0x80000001, "Sig")->empty());
    d.signal_extended_value_type_list.push_back({MessageId{7}, "F", SignalExtendedValueType::IEEEdouble64bit});
    EXPECT_EQ(d.signal_extended_value_type(7, "F"), SignalExtendedValueType::IEEEdouble64bit);
    EXPECT_FALSE(d.signal_extended_value_type(7, "G").has_value());

    // Whole numbers get ".0". An exponent is used for 1e-5 and 1e16 but not for 0.0001, unlike in
    // value descriptions, where even 1e-7 is written out in digits.
    const std::pair<double, const char*> numbers[] = {
        {100, "100.0"}, {0.00001, "1e-5"}, {0.0001, "0.0001"}, {1e16, "1e16"}, {-40, "-40.0"}, {1.5, "1.5"},
        {1.5e-7, "1.5e-7"}, {0, "0.0"}, {NAN, "NaN"}, {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : numbers) EXPECT_EQ(render_f64(value), text);
    // Quotes, backslashes, line ends and tabs get short escapes; another control character such as
    // 0x01 is written by its code.
    EXPECT_EQ(render_text("a\"b\\c\n\t\r\x01"), "\"a\\\"b\\\\c\\n\\t\\r\\u{1}\"");
}

TEST(DbcText, TrimAndListSplitting) {
    EXPECT_EQ(trim_dbc_value("  \"a phrase\" ;"), "a phrase");
    EXPECT_EQ(trim_dbc_value("3;;"), "3");
    EXPECT_EQ(trim_dbc_value("\"\""), "");
    // Each line is split at = or :, and blanks and quotes around both parts are removed. Blank
    // lines and lines with nothing before the = are passed over, while a line without a separator
    // gives a pair with an empty second part.
    DbcListReader lines("0 = Off\n\n 1: \"On\" \n= skipped\nbare\n2=Two");
    std::vector<std::pair<std::string, std::string>> pairs;
    while (auto pair = split_dbc_list_next(lines)) pairs.push_back(*pair);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"0", "Off"}, {"1", "On"}, {"bare", ""}, {"2", "Two"}};
    EXPECT_EQ(pairs, expected);
}

class LoadDbcFile : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a test loads it. Binary mode keeps the bytes and line ends as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    test::ScratchFolder scratch_;
    // Members are set up in the order of their declaration, so scratch_ must stay above dir_,
    // which is taken from it.
    const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(LoadDbcFile, LoadsAndReportsErrors) {
    // The text has a byte-order mark and the single byte 0xB0, which is not valid UTF-8 and comes
    // back as the replacement character U+FFFD. The literal is split before C because a hex escape
    // takes in all hex digits that follow, and C is one.
    const auto good = load_dbc_file(write("good.dbc", "\xEF\xBB\xBF" + test::kDbcHead + "BO_ 5 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xB0" "C\" X\n"));
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->dbc.messages.at(0).signals.at(0).unit, "\xEF\xBF\xBD" "C");
    EXPECT_FALSE(good->source_text.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(good->path, dir_ / "good.dbc");

    // A read that fails names the file and the system's reason, never a parse error of an empty text.
    std::filesystem::create_directory(dir_ / "folder.dbc");
    const std::pair<std::filesystem::path, std::string> unreadable[] = {
        {dir_ / "missing.dbc", "No such file or directory (os error 2)"},
        {dir_ / "folder.dbc", "Is a directory (os error 21)"},
    };
    for (const auto& [path, error] : unreadable) {
        const auto failed = load_dbc_file(path);
        ASSERT_FALSE(failed.has_value()) << path;
        EXPECT_EQ(failed.error(), "Cannot read " + path.string() + ": " + error) << path;
    }

    // A line that cannot be read is skipped with a warning that names it.
    const auto broken = load_dbc_file(write("broken.dbc", test::kDbcHead + "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] X\n"));
    ASSERT_TRUE(broken.has_value()) << broken.error();
    EXPECT_TRUE(broken->dbc.messages.at(0).signals.empty());
    EXPECT_EQ(broken->warnings, std::vector<std::string>{
                                    "Skipped line 4 of the DBC, which could not be read: SG_ S : 0|8@1+ (1,0) [0|0] X"});
}

TEST(ParseDbcText, RandomAndTruncatedInputNeverCrash) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    const std::string alphabet = "BO_SG_VAL_BA_DEF_CM_NS_EV_ \"\n\r\t:;|@+-.,()[]0123456789eEmMxX//\\";
    for (int i = 0; i < 1500; ++i) {
        std::string text = i % 2 == 0 ? test::kDbcHead : std::string();
        const std::size_t length = random() % 200;
        for (std::size_t j = 0; j < length; ++j) {
            // About one character in 16 is an arbitrary byte, zero and values above 127 included;
            // the others come from the characters of DBC statements, which makes nearly valid
            // input more likely.
            text += random() % 16 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        const auto parsed = parse_dbc(text);
        if (parsed) {
            const DbcDatabase db(*parsed, "", text);
            // The payload has 0 to 64 bytes whatever the message says, so signals can lie partly
            // or wholly outside it.
            std::vector<std::uint8_t> payload(random() % 65, 0xA5);
            for (const auto& message : db.dbc.messages) {
                for (const auto& signal : message.signals) {
                    (void)decode_signal(payload, signal);
                    (void)encode_signal(payload, signal, 1.0);
                }
            }
        } else {
            (void)parse_error_text(parsed.error());
        }
    }
    // Cuts the text at every third byte, so that it ends inside keywords, numbers and quoted
    // texts. cut never exceeds the size, beyond which substr would throw.
    for (std::size_t cut = 0; cut <= kEverySection.size(); cut += 3) {
        const std::string text = kEverySection.substr(0, cut);
        auto parsed = parse_dbc(text);
        if (parsed) {
            (void)DbcDatabase(std::move(*parsed), "", text);
        } else {
            (void)parse_error_text(parsed.error());
        }
    }
}

}  // namespace
}  // namespace narvo
