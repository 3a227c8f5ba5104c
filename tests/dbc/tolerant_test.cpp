// Loading reads the forms that other tools write where the strict grammar stops,
// exactly as if the file had been written in the grammar's own form.

#include <random>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "dbc/grammar.hpp"
#include "dbc/render.hpp"
#include "dbc/database.hpp"
#include "support/dbc_fixtures.hpp"

namespace narvo {
namespace {

// A signal line up to its receivers, which the cases append. The trailing blank separates them
// from the unit, and the leading one is the indent that a quoted line loses, hence the substr(1)
// further down.
const std::string kSignal = " SG_ S : 0|8@1+ (1,0) [0|0] \"\" ";

// Each case is read twice: the written form by parse_dbc, and the equivalent text by dbc_grammar,
// which repairs nothing. Both results are rendered back to text and compared, so a repair counts
// as right only if it gives the same content.
TEST(DbcTolerant, OtherToolsFormsReadAsTheGrammarsOwn) {
    struct Case {
        const char* what;
        std::string written;  // as another tool writes it
        std::string own;      // the same content in the grammar's own form
    };
    // Several cases pair a repair with a neighbour that must stay as it is: comment marks inside
    // quotes, also across a line break, and the comma in the unit "a,b" of SGTYPE_ U, while the
    // comma before its value table goes. The access types map 8000 to 0 and 8003 to 3.
    const Case cases[] = {
        {"no NS_ header", "VERSION \"\"\nBS_:\nBU_: A\nBO_ 1 M: 0 A\n",
         "VERSION \"\"\nNS_ :\nBS_:\nBU_: A\nBO_ 1 M: 0 A\n"},
        {"no NS_ header and nothing after VERSION", "VERSION \"x\"\n", "VERSION \"x\"\nNS_ :\n"},
        {"NS_: without the blank", "VERSION \"\"\nNS_:\n\tCM_\n\tBA_\nBS_:\nBU_: A\n",
         "VERSION \"\"\nNS_ :\n\tCM_\n\tBA_\nBS_:\nBU_: A\n"},
        {"comment lines", "// first\r\nVERSION \"\"\r\n  // indented\r\nNS_ :\r\nBU_: A\r\n//last",
         "VERSION \"\"\r\nNS_ :\r\nBU_: A\r\n"},
        {"trailing comments", "VERSION \"2.0\" // version\nNS_ : // header\nBS_: // rate\nBU_: A B\t// nodes\n",
         "VERSION \"2.0\"\nNS_ :\nBS_:\nBU_: A B\n"},
        {"comment marks inside quotes stay",
         test::kDbcHead + "CM_ BU_ A \"// kept //\"; // dropped\nCM_ \"two\n// lines\"; // dropped\n",
         test::kDbcHead + "CM_ BU_ A \"// kept //\";\nCM_ \"two\n// lines\";\n"},
        {"comment lines between signals",
         test::kDbcHead + "BO_ 1 M: 8 A\n" + kSignal + "A\n// between\n" + kSignal + "B // trailing\nBO_ 2 N: 8 A\n",
         test::kDbcHead + "BO_ 1 M: 8 A\n" + kSignal + "A\n" + kSignal + "B\nBO_ 2 N: 8 A\n"},
        {"receivers after comma and blanks",
         test::kDbcHead + "BO_ 1 M: 8 A\n" + kSignal + "A, B,\tC\n" + kSignal + "A\nBO_ 2 N: 8 A\n" + kSignal + "A,  B\n",
         test::kDbcHead + "BO_ 1 M: 8 A\n" + kSignal + "A,B,C\n" + kSignal + "A\nBO_ 2 N: 8 A\n" + kSignal + "A,B\n"},
        {"empty signal group", test::kDbcHead + "SIG_GROUP_ 1 G 1 :;\r\nSIG_GROUP_ 1 H 1 : S;\n",
         test::kDbcHead + "SIG_GROUP_ 1 G 1 : ;\r\nSIG_GROUP_ 1 H 1 : S;\n"},
        {"access type with the string flag",
         test::kDbcHead + "EV_ E: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR8000 Vector__XXX;\n"
                 "EV_ F: 0 [0|0] \"\" 0 3 DUMMY_NODE_VECTOR8003 A;\n",
         test::kDbcHead + "EV_ E: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR0 Vector__XXX;\n"
                 "EV_ F: 0 [0|0] \"\" 0 3 DUMMY_NODE_VECTOR3 A;\n"},
        {"signal type with a comma before its value table",
         test::kDbcHead + "SGTYPE_ T: 8@1+ (1,0) [0|3] \"\" 0, Gear;\nSGTYPE_ U: 8@1+ (1,0) [0|3] \"a,b\" 0,Gear ;\n",
         test::kDbcHead + "SGTYPE_ T: 8@1+ (1,0) [0|3] \"\" 0 Gear;\nSGTYPE_ U: 8@1+ (1,0) [0|3] \"a,b\" 0 Gear;\n"},
    };
    for (const Case& c : cases) {
        const auto written = parse_dbc(c.written);
        ASSERT_TRUE(written.has_value()) << c.what << ": " << render_parse_error(written.error());
        const auto own = dbc_grammar(c.own);
        ASSERT_TRUE(own.has_value()) << c.what;
        // The strict grammar may stop early and still return a value. Only blanks may be left
        // over, or the comparison below would run against half a file.
        ASSERT_EQ(own->rest.find_first_not_of(" \t\r\n"), std::string_view::npos) << c.what << ": " << own->rest;
        EXPECT_EQ(render_dbc(*written), render_dbc(own->dbc)) << c.what;
    }
}

TEST(DbcTolerant, EscapedQuotesInAComment) {
    // In the second comment the backslash stands right before the closing quote. Were it taken as
    // an escape, the text would run on into the next line, and the third comment would not come
    // out as one of its own.
    const auto parsed = parse_dbc_text(test::kDbcHead + "CM_ BU_ A \"fam \\\"1\\\"\";\nCM_ \"C:\\dir\\\";\nCM_ \"a\";\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Stops the test before the indexing below if a comment was lost.
    ASSERT_EQ(parsed->comments.size(), 3U);
    EXPECT_EQ(std::get<CommentNode>(parsed->comments[0]).comment, "fam \"1\"");
    // A backslash before the closing quote that the grammar reads stays a backslash.
    EXPECT_EQ(std::get<CommentPlain>(parsed->comments[1]).comment, "C:\\dir\\");
    EXPECT_EQ(std::get<CommentPlain>(parsed->comments[2]).comment, "a");
}

// Each text holds one line that cannot be read. The file must still load, and the skipped line
// must be quoted from the original text, even where earlier lines were repaired and so changed
// their length.
TEST(DbcTolerant, BrokenLinesAreSkippedAndQuotedAsWritten) {
    struct Case {
        const char* what;
        std::string text;
        std::string quote;  // the skipped line as the file has it
    };
    const std::string message = test::kDbcHead + "BO_ 1 M: 8 A\n";
    // These mark where the repairs end. "A, B" is repaired but "A ,B" is not; an access type of
    // 8003 is read but 8004 is not; " :;" is an empty group but " :S;" is an error. A signal line
    // that follows a CM_ statement has no message to join and is skipped too.
    const Case cases[] = {
        {"nodes behind a comment, then a broken line", test::kDbcHead + "BU_: A // nodes\nBU_: B ,\n", "BU_: B ,"},
        {"blank before a receivers comma", message + kSignal + "A ,B\n", kSignal.substr(1) + "A ,B"},
        {"repaired receivers, broken signal after", message + kSignal + "A, B // x\n SG_ T : bad\n", "SG_ T : bad"},
        {"signal group with a name and no blank", test::kDbcHead + "SIG_GROUP_ 1 G 1 :S;\n", "SIG_GROUP_ 1 G 1 :S;"},
        {"access type beyond 3", test::kDbcHead + "EV_ E: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR8004 A;\n",
         "EV_ E: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR8004 A;"},
        {"NS_: with words after it", "VERSION \"\"\nNS_: CM_\n", "NS_: CM_"},
        {"escaped quote and no closing quote", test::kDbcHead + "CM_ \"a \\\" b;\n", "CM_ \"a \\\" b;"},
        {"signal line far from its message", message + kSignal + "A\nCM_ \"x\";\n" + kSignal + "A\n",
         kSignal.substr(1) + "A"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_dbc(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.what << ": " << render_parse_error(parsed.error());
        // Must hold before the quote is read by index, and also shows that the repaired lines
        // around the broken one are not reported.
        ASSERT_EQ(parsed->skipped_statements.size(), 1U) << c.what;
        EXPECT_EQ(parsed->skipped_statements[0].quote, c.quote) << c.what;
    }
    // The line number counts the lines of the file as written.
    const std::string late = "// one\nVERSION \"\" // two\nNS_:\nBU_: A // four\nBU_:\tB ,\n";
    auto parsed = parse_dbc_text(late);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const DbcDatabase db(std::move(*parsed), "late.dbc", late);
    // The first BU_ line still supplies its node; the broken second one adds none.
    EXPECT_EQ(db.node_names, std::vector<std::string>{"A"});
    EXPECT_EQ(db.warnings, std::vector<std::string>{"Skipped line 5 of the DBC, which could not be read: BU_:\tB ,"});
}

// Statements that real vehicle DBCs hold and no rule reads: each is skipped with
// one warning naming its line, and the rest of the file loads.
TEST(DbcTolerant, UnreadableStatementsAreSkipped) {
    // The counts show that a skip takes no more than the broken statement: what follows it must
    // still arrive.
    struct Case {
        const char* what;
        std::string text;
        std::size_t messages;
        std::size_t signals;   // of the first message
        std::size_t comments;
        std::vector<std::string> warnings;
    };
    const std::string message = test::kDbcHead + "BU_: ECU\nBO_ 304 Tires: 8 ECU\n";
    const std::string sig = " SG_ Pressure : 0|8@1+ (1,0) [0|255] \"kPa\" ECU\n";
    const Case cases[] = {
        {"signal comment without the signal name",
         message + sig + "CM_ SG_ 304 \"Tire pressure\";\nCM_ SG_ 304 Pressure \"kept\";\n", 1, 1, 1,
         {"Skipped line 6 of the DBC, which could not be read: CM_ SG_ 304 \"Tire pressure\";"}},
        {"comment without its object keyword", message + sig + "CM_ 145 \"Body\ncontrol\";\nCM_ BO_ 304 \"kept\";\n", 1, 1, 1,
         {"Skipped lines 6 to 7 of the DBC, which could not be read: CM_ 145 \"Body"}},
        {"lone m before the colon",
         message + " SG_ Mode M : 0|2@1+ (1,0) [0|3] \"\" ECU\n SG_ Name m : 6|2@1+ (1,0) [0|3] \"\" ECU\n" + sig +
             "BO_ 305 Next: 8 ECU\n" + sig,
         2, 2, 0, {"Skipped line 6 of the DBC, which could not be read: SG_ Name m : 6|2@1+ (1,0) [0|3] \"\" ECU"}},
        {"a message line that cannot be read takes its signals along",
         message + sig + "BO_ 305 Broken 8 ECU\n" + sig + sig + "BO_ 306 Next: 8 ECU\n" + sig, 2, 1, 0,
         {"Skipped lines 6 to 8 of the DBC, which could not be read: BO_ 305 Broken 8 ECU",
          "Only 2 of the 3 BO_ lines of the DBC were read as messages; not read: line 6"}},
        {"a malformed number", message + " SG_ Bad : 0|8@1+ (1e,0) [0|255] \"\" ECU\n" + sig, 1, 1, 0,
         {"Skipped line 5 of the DBC, which could not be read: SG_ Bad : 0|8@1+ (1e,0) [0|255] \"\" ECU"}},
        {"an unknown statement without its semicolon at the end", message + sig + "BU_BO_REL_ A\n B\n", 1, 1, 0,
         {"Skipped lines 6 to 7 of the DBC, which could not be read: BU_BO_REL_ A"}},
        {"terminal control bytes: a colour, the bell, a screen wipe, a CSI and a CR line end",
         message + sig + "BU_BO_REL_ \x1b[31mA\x07\x1b[2J\xc2\x9b" "0m\r\n B\n", 1, 1, 0,
         {"Skipped lines 6 to 7 of the DBC, which could not be read: BU_BO_REL_ \\x1B[31mA\\x07\\x1B[2J\\x9B0m"}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_dbc_text(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.what << ": " << parsed.error();
        // The warnings are read from the database built here, not from the parse result, which is
        // moved into it.
        const DbcDatabase db(std::move(*parsed), "vehicle.dbc", c.text);
        // Counts statements, not lines: the message that takes two signals along is still one.
        EXPECT_EQ(db.dbc.skipped_statement_count, 1U) << c.what;
        ASSERT_EQ(db.dbc.messages.size(), c.messages) << c.what;
        EXPECT_EQ(db.dbc.messages[0].signals.size(), c.signals) << c.what;
        EXPECT_EQ(db.dbc.comments.size(), c.comments) << c.what;
        EXPECT_EQ(db.warnings, c.warnings) << c.what;
    }
}

// A text in which no statement reads is still refused, with the error of the
// place where the reading first stopped.
TEST(DbcTolerant, TextsWhereEveryStatementFailsAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\xff\xd8", 22),
         "Syntax(Error(Error { input: \"\xEF\xBF\xBDPNG\\r\\n\\u{1a}\\n\\0\\0\\0\\rIHDR\\0\\0\\0\\u{10}"
         "\xEF\xBF\xBD\xEF\xBF\xBD\\n\", code: Tag })) at line 1"},
        {"BO_ 1 M 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\nCM_ 145 \"x\";\nhello world\n",
         "Syntax(Error(Error { input: \"BO_ 1 M 8 A\\n SG_ S : 0|8@1+ (1,0) [0|0] \\\"\\\" A\\nCM_ 145 \\\"x\\\";\\nhello "
         "world\\n\", code: Tag })) at line 1"},
        {"BA_DEF_DEF_ \"x\" 1e;\nBU_: A ,\n", "Syntax(Failure(Error { input: \"1e;\\nBU_: A ,\\n\", code: Float })) at line 1"},
        {"// only a comment\nCM_ SG_ 304 \"Tire\";\n",
         "Syntax(Error(Error { input: \"CM_ SG_ 304 \\\"Tire\\\";\\n\", code: Tag })) at line 2"},
    };
    for (const auto& [text, error] : cases) {
        // The raw bytes are turned into text first; the replacement characters in the first
        // expected error come from that step.
        const auto parsed = parse_dbc_text(dbc_text_from_bytes(text));
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error);
    }
}

// Same comparison as in the first test, here for missing or misplaced sections, tabs, stray
// blanks, missing semicolons and names that begin with a digit.
TEST(DbcTolerant, RealWorldFormsReadAsTheGrammarsOwn) {
    struct Case {
        const char* what;
        std::string written;
        std::string own;
    };
    const std::string sig = " SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n";
    const std::string message = "BO_ 1 M: 8 A\n" + sig;
    // Order matters less to the loader than to the reference text: one case has VERSION after BU_,
    // another SIG_GROUP_ before VAL_, and the own form lists them the other way round. Lines
    // indented under BU_ carry on its list of nodes, and the last VAL_ of the missing semicolons
    // case ends without even a line break.
    const Case cases[] = {
        {"no VERSION line", "NS_ :\nBU_: A\n", test::kDbcHead + "BU_: A\n"},
        {"neither VERSION nor NS_", "BU_: A\n" + message, test::kDbcHead + "BU_: A\n" + message},
        {"VERSION after other sections", "BU_: A\nVERSION \"7\"\n", "VERSION \"7\"\nNS_ :\nBU_: A\n"},
        {"tabs for blanks",
         "VERSION\t\"\"\nNS_\t:\n\tCM_\nBU_:\tA\tB\nBO_\t1\tM:\t8\tA\n\tSG_\tS\t:\t0|8@1+\t(1,0)\t[0|0]\t\"\"\tA\n"
         "CM_\tBO_\t1\t\"c\";\n",
         "VERSION \"\"\nNS_ :\n\tCM_\nBU_: A B\n" + message + "CM_ BO_ 1 \"c\";\n"},
        {"blanks before colon and semicolon",
         test::kDbcHead + "BO_ 1 M : 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\nCM_ BO_ 1 \"c\" ;\nBA_ \"x\" BO_ 1 5 ;\n"
                 "SIG_GROUP_ 1 G 1 : S ;\nVAL_ 1 S 0 \"a\" ;\n",
         test::kDbcHead + message + "CM_ BO_ 1 \"c\";\nBA_ \"x\" BO_ 1 5;\nVAL_ 1 S 0 \"a\" ;\nSIG_GROUP_ 1 G 1 : S;\n"},
        {"blanks after the final semicolon", test::kDbcHead + "BU_: A  \n" + message + "CM_ \"c\"; \t\nBA_ \"x\" BO_ 1 5;\t\n",
         test::kDbcHead + "BU_: A\n" + message + "CM_ \"c\";\nBA_ \"x\" BO_ 1 5;\n"},
        {"multiplexer marks without the blank",
         test::kDbcHead + "BO_ 1 M: 8 A\n SG_ X M: 0|8@1+ (1,0) [0|0] \"\" A\n SG_ Y m0: 8|8@1+ (1,0) [0|0] \"\" A\n"
                 " SG_ Z m1M: 16|8@1+ (1,0) [0|0] \"\" A\n",
         test::kDbcHead + "BO_ 1 M: 8 A\n SG_ X M : 0|8@1+ (1,0) [0|0] \"\" A\n SG_ Y m0 : 8|8@1+ (1,0) [0|0] \"\" A\n"
                 " SG_ Z m1M : 16|8@1+ (1,0) [0|0] \"\" A\n"},
        {"missing semicolons of CM_ and VAL_",
         test::kDbcHead + message + "CM_ BO_ 1 \"two\nlines\"\nCM_ SG_ 1 S \"s\"\nVAL_ 1 S 0 \"a\" 1 \"b\"\nVAL_ 1 S 2 \"c\"",
         test::kDbcHead + message + "CM_ BO_ 1 \"two\nlines\";\nCM_ SG_ 1 S \"s\";\nVAL_ 1 S 0 \"a\" 1 \"b\" ;\nVAL_ 1 S 2 \"c\" ;\n"},
        {"node names on indented lines", test::kDbcHead + "BU_: A B\n  C D\n\tE\n" + message,
         test::kDbcHead + "BU_: A B C D E\n" + message},
        {"names starting with a digit",
         test::kDbcHead + "BU_: 1ECU\nBO_ 1 2nd: 8 1ECU\n SG_ 3rd : 0|8@1+ (1,0) [0|0] \"\" 1ECU\n",
         ""},
        {"a stray word between messages", test::kDbcHead + message + "stray\nBO_ 2 N: 8 A\n" + sig,
         test::kDbcHead + message + "BO_ 2 N: 8 A\n" + sig},
        {"an unknown statement without its semicolon", test::kDbcHead + "BU_SG_REL_ A\n   B\n" + message,
         test::kDbcHead + message},
        {"signal line without receivers and its blank", test::kDbcHead + "BO_ 1 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\"\n",
         test::kDbcHead + "BO_ 1 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" \n"},
    };
    for (const Case& c : cases) {
        const auto written = parse_dbc(c.written);
        ASSERT_TRUE(written.has_value()) << c.what << ": " << render_parse_error(written.error());
        // An empty own form means that there is no strict text to compare with; that case is
        // checked by its fields after the loop.
        if (c.own.empty()) continue;
        const auto own = dbc_grammar(c.own);
        ASSERT_TRUE(own.has_value()) << c.what;
        ASSERT_EQ(own->rest.find_first_not_of(" \t\r\n"), std::string_view::npos) << c.what << ": " << own->rest;
        EXPECT_EQ(render_dbc(*written), render_dbc(own->dbc)) << c.what;
    }
    // Index 9 is the case of names starting with a digit. It moves when a case is added or removed
    // above it.
    const auto digits = parse_dbc(cases[9].written);
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(digits->messages.at(0).message_name, "2nd");
    EXPECT_EQ(digits->messages.at(0).signals.at(0).name, "3rd");
    EXPECT_EQ(digits->messages.at(0).signals.at(0).receivers, std::vector<std::string>{"1ECU"});
}

// A stray word is skipped between messages, as tested above, but a text with nothing else in it
// gives an error rather than an empty database.
TEST(DbcTolerant, TextsWithoutAnySectionAreStillRefused) {
    for (const std::string text : {"// comment only\n", "hello world\n", "}\n"}) {
        const auto parsed = parse_dbc(text);
        ASSERT_FALSE(parsed.has_value()) << text;
    }
    // The error quotes what is left once the comment line is gone. No line number follows here:
    // parse_dbc_text adds it, parse_dbc does not.
    const auto parsed = parse_dbc("// comment\nstray words\n");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(render_parse_error(parsed.error()), "Syntax(Error(Error { input: \"stray words\\n\", code: Tag }))");
}

// Skipping an unknown statement never swallows a known one, even when the
// statement has no semicolon of its own.
TEST(DbcTolerant, SkippingStopsAtKnownStatements) {
    const std::string sig = " SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n";
    // Three statements are to be skipped, each right before a known one: FOO_ with a second line
    // before BO_ 2, BA_DEF_REL_ before CM_, and BU_SG_REL_ before VAL_. The last has its only
    // semicolon inside quotes, where it ends nothing. A skip that ran too far would lower one of
    // the three counts below.
    const auto parsed = parse_dbc(test::kDbcHead + "BU_: A\nBO_ 1 M: 8 A\n" + sig + "FOO_ one\ntwo\nBO_ 2 N: 8 A\n" + sig +
                                  "BA_DEF_REL_ \"R\" INT 0 1\nCM_ BO_ 2 \"kept\";\nBU_SG_REL_ \"x;\"\nVAL_ 2 S 1 \"one\";\n");
    ASSERT_TRUE(parsed.has_value()) << render_parse_error(parsed.error());
    EXPECT_EQ(parsed->messages.size(), 2U);
    EXPECT_EQ(parsed->comments.size(), 1U);
    EXPECT_EQ(parsed->value_descriptions.size(), 1U);
}

// Lines of every repaired form, shuffled and cut at random: reading never fails
// badly, and a skipped statement is always quoted from its line as written.
TEST(DbcTolerant, ShuffledRepairFormsReadSafely) {
    // Mixes valid, repairable and unreadable lines. "CM_ \"open" leaves a quote open that can run
    // over the lines after it, and one FOO_ line hides both a semicolon and a comment mark inside
    // quotes.
    const std::string lines[] = {
        "VERSION \"\" // v\n", "NS_:\n", "NS_ :\n", "\tCM_ // s\n", "// c\n", "BS_: // b\n", "BU_: A, B // n\n",
        "BO_ 1 M: 8 A\n", kSignal + "A,  B // r\n", kSignal + "A\n", "SIG_GROUP_ 1 G 1 :;\n",
        "EV_ E: 0 [0|0] \"\" 0 2 DUMMY_NODE_VECTOR8001 A;\n", "CM_ \"a \\\"b\\\" // c\"; // d\n", "\r\n",
        "BA_ \"x\" BO_ 1 1e;\n", "FOO_ \"; // \";\n", "BO_\t2 2nd : 8 A\n", " SG_ X m1M: 0|8@1+ (1,0) [0|0] \"\" A\n",
        "SG_MUL_VAL_ 2 X Y 1-3, 5-5;\n", "  C D\n", "CM_ \"open\n", "VAL_ 2 X 1 \"a\"\n", "FOO_ x\n", "BA_ \"x\" BO_ 1 ;\t\n",
        "CM_ SG_ 304 \"s\";\n", "CM_ 145 \"c\";\n", " SG_ Name m : 6|2@1+ (1,0) [0|3] \"\" ECU\n",
    };
    // The fixed seed makes every run read the same 3000 texts, so a failure can be repeated. The
    // values are used directly with %, because the results of the standard distributions differ
    // between libraries.
    std::mt19937 random(4242);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const std::size_t count = random() % 12;
        for (std::size_t j = 0; j < count; ++j) text += lines[random() % std::size(lines)];
        // Cuts about a third of the texts by at least one byte, often in the middle of a word or a
        // quote. The test for an empty text comes first, since the remainder by a size of zero is
        // undefined.
        if (!text.empty() && random() % 3 == 0) text.resize(random() % text.size());
        const auto parsed = parse_dbc(text);
        // A refusal is a valid outcome for these texts; its error is still rendered, so that this
        // path runs on odd input too.
        if (!parsed) {
            (void)parse_error_text(parsed.error());
            continue;
        }
        // Splits the untouched text by itself rather than through the loader. A final line break
        // gives one more, empty line: "a\n" yields "a" and "". The views point into text, which
        // must not change while they are in use.
        std::vector<std::string_view> text_lines;
        for (std::size_t pos = 0; pos <= text.size();) {
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            text_lines.push_back(std::string_view(text).substr(pos, end - pos));
            pos = end + 1;
        }
        for (const SkippedStatement& skipped : parsed->skipped_statements) {
            // Lines are counted from 1, hence the - 1 in the lookup below.
            ASSERT_GE(skipped.line, 1U) << text;
            ASSERT_LE(skipped.last_line, text_lines.size()) << text;
            EXPECT_LE(skipped.line, skipped.last_line) << text;
            std::string_view quote = skipped.quote;
            // A quote can end in an ellipsis that is not part of the file, so it is taken off
            // before the search. The sign takes several bytes, which is why its size is asked for.
            if (quote.ends_with("…")) quote.remove_suffix(std::string_view("…").size());
            // Searches within the line instead of comparing it whole, as the quote lacks the
            // indent and may have been shortened.
            EXPECT_NE(text_lines[skipped.line - 1].find(quote), std::string_view::npos) << text;
        }
    }
}

}  // namespace
}  // namespace narvo
