// Loading DBC files as real tools write them: warnings for what cannot be
// decoded as written, frames decoded by identifier and format, extended
// multiplexing, empty and oversized files, and random or cut texts.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "dbc/codec.hpp"
#include "dbc/database.hpp"
#include "dbc/load_warnings.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {


// Records a failure and returns an empty database when the text does not parse, so callers that
// index messages use at(), which throws instead of reading out of bounds. The text is passed along
// with the parsed data because the warnings compare its BO_ lines with the messages read.
DbcDatabase database_of(const std::string& text) {
    auto parsed = parse_dbc_text(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    if (!parsed) return {};
    return DbcDatabase(std::move(*parsed), "test.dbc", text);
}

// Builds a little-endian, unsigned signal with factor 1 and offset 0, so a decoded value equals
// the raw bits. The mark is the multiplexing part and may be empty: "Low", "m1", 16, 8 gives " SG_
// Low m1 : 16|8@1+ (1,0) ...".
std::string signal_line(const std::string& name, const std::string& mark, int start, int size) {
    return " SG_ " + name + " " + mark + (mark.empty() ? "" : " ") + ": " + std::to_string(start) + "|" +
           std::to_string(size) + "@1+ (1,0) [0|0] \"\" A\n";
}

// Matches part of a line, so the tests fix the fact that is reported and not the full wording of
// the warning.
bool contains(const std::vector<std::string>& lines, std::string_view part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// The sizes sit on either side of the limits. Wide has 72 * 8 = 576 bits, and Past would end at
// 570 + 8 = 578. In Short, Moto starts at bit 7 and fills exactly two bytes, while MotoPast takes
// bit 0 of byte 0, all eight bits of byte 1 and then needs a tenth bit from byte 2.
TEST(DbcLoadWarnings, NameWhatCannotBeDecodedAsWritten) {
    const DbcDatabase db = database_of(test::kDbcHead + "BO_ 1 Wide: 72 A\n" + signal_line("Long", "", 0, 100) +
                                       signal_line("Empty", "", 8, 0) + signal_line("Past", "", 570, 8) +
                                       signal_line("Fits", "", 0, 8) + "BO_ 2 Short: 2 A\n" +
                                       " SG_ Moto : 7|16@0+ (1,0) [0|0] \"\" A\n SG_ MotoPast : 0|10@0+ (1,0) [0|0] \"\" A\n");
    ASSERT_EQ(db.warnings.size(), 5U) << ::testing::PrintToString(db.warnings);
    EXPECT_TRUE(contains(db.warnings, "Message Wide has a size of 72 bytes"));
    EXPECT_TRUE(contains(db.warnings, "Signal Wide.Long is 100 bits long"));
    EXPECT_TRUE(contains(db.warnings, "Signal Wide.Empty has length 0"));
    EXPECT_TRUE(contains(db.warnings, "Signal Wide.Past reaches past the 72 bytes"));
    EXPECT_TRUE(contains(db.warnings, "Signal Short.MotoPast reaches past the 2 bytes"));
    EXPECT_FALSE(contains(db.warnings, "Fits"));

    // Decoding such signals stays defined.
    const std::vector<std::uint8_t> payload(64, 0xFF);
    const Message& wide = db.dbc.messages.at(0);
    // At most 64 bits are gathered, so the 100-bit signal over all-ones data gives the largest
    // 64-bit value. A length of 0, or a start beyond the 64-byte payload such as bit 570, gives 0.
    EXPECT_EQ(decode_signal(payload, wide.signals.at(0)), 18446744073709551615.0);
    EXPECT_EQ(decode_signal(payload, wide.signals.at(1)), 0.0);
    EXPECT_EQ(decode_signal(payload, wide.signals.at(2)), 0.0);
    Signal far = wide.signals.at(0);
    // With the largest possible start bit, adding a bit index would wrap around to the beginning
    // of the payload and read ones; the expected 0 rules that out.
    far.start_bit = ~std::uint64_t{0};
    EXPECT_EQ(decode_signal(payload, far), 0.0);
    far.byte_order = ByteOrder::BigEndian;
    far.start_bit = 0;
    EXPECT_EQ(decode_signal(payload, far), 18446744073709551615.0);
}

// Each of the 25 signals has length 0 and so yields one warning. With 5 left for the closing line,
// the cap is 20 and the result has 21 lines. A list within the cap gets no closing line.
TEST(DbcLoadWarnings, ConsoleLinesAreCappedWithACount) {
    std::string text = test::kDbcHead + "BO_ 1 M: 8 A\n";
    for (int i = 0; i < 25; ++i) text += signal_line("S" + std::to_string(i), "", 0, 0);
    const DbcDatabase db = database_of(text);
    ASSERT_EQ(db.warnings.size(), 25U);
    const std::vector<std::string> lines = dbc_warning_lines(db.warnings);
    ASSERT_EQ(lines.size(), kShownDbcWarnings + 1);
    EXPECT_EQ(lines.back(), "... and 5 more DBC warnings");
    EXPECT_EQ(dbc_warning_lines({"one"}), std::vector<std::string>{"one"});
}

// The tab before the third BO_ shows that indented message lines count too. Erasing the second
// message stands in for a reader that dropped it, and the warning then has to name that message's
// line in the text.
TEST(DbcLoadWarnings, MessagesOfTheTextThatWereNotReadAreNamed) {
    const std::string text = test::kDbcHead + "BO_ 1 A: 8 X\nBO_ 2 B: 8 X\n\tBO_ 3 C: 8 X\n";
    auto parsed = parse_dbc_text(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(dbc_load_warnings(*parsed, text).empty());
    parsed->messages.erase(parsed->messages.begin() + 1);
    const auto warnings = dbc_load_warnings(*parsed, text);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "Only 2 of the 3 BO_ lines of the DBC were read as messages; not read: line 4");

    // Loaded as written: a message line that a comment's quotes hold is named.
    const DbcDatabase db = database_of(test::kDbcHead + "BU_: A\nBO_ 1 M: 8 A\n" + signal_line("S", "", 0, 8) +
                                       "CM_ BO_ 1 \"first line\nBO_ 2 N: 8 A\nstill the comment\";\nBO_ 3 K: 8 A\n");
    ASSERT_EQ(db.dbc.messages.size(), 2U);
    EXPECT_EQ(db.warnings, std::vector<std::string>{
                               "Only 2 of the 3 BO_ lines of the DBC were read as messages; not read: line 7"});
}

// Bit 31 of a DBC identifier marks an extended frame: 2147483904 is 0x80000100, the extended twin
// of 256. 2566848512 is 0x98FF0000, with the flag, and 419365120 is 0x18FF0100, without it; both
// must be found as extended frames.
TEST(DbcFrames, StandardAndExtendedFormsOfOneIdentifierStayApart) {
    const DbcDatabase db =
        database_of(test::kDbcHead + "BO_ 256 Std: 8 A\n" + signal_line("S", "", 0, 8) + "BO_ 2147483904 Ext: 8 A\n" +
                    signal_line("E", "", 0, 8) + "BO_ 2566848512 J1939: 8 A\nBO_ 419365120 NoFlag: 8 A\n");
    ASSERT_NE(db.message_for_frame(0x100, false), nullptr);
    ASSERT_NE(db.message_for_frame(0x100, true), nullptr);
    EXPECT_EQ(db.message_for_frame(0x100, false)->message_name, "Std");
    EXPECT_EQ(db.message_for_frame(0x100, true)->message_name, "Ext");
    // Identifiers beyond 11 bits are extended, with or without the flag.
    ASSERT_NE(db.message_for_frame(0x18FF0000, true), nullptr);
    EXPECT_EQ(db.message_for_frame(0x18FF0000, true)->message_name, "J1939");
    ASSERT_NE(db.message_for_frame(0x18FF0100, true), nullptr);
    EXPECT_EQ(db.message_for_frame(0x18FF0100, true)->message_name, "NoFlag");
    EXPECT_EQ(db.message_for_frame(0x101, false), nullptr);
    // Lookups by the 29-bit identifier alone keep their rule: the later message.
    EXPECT_EQ(db.message_by_id(0x100)->message_name, "Ext");
    // Only the pair sharing 0x100 is reported; a missing flag on a long identifier causes no
    // warning.
    ASSERT_EQ(db.warnings.size(), 1U);
    EXPECT_EQ(db.warnings[0], "DBC holds identifier 0x100 both as a standard frame (Std) and as an extended frame "
                              "(Ext); frames are decoded by their format");
}

// A multiplexor Mux (byte 0), a nested switch Sub (byte 1, active for Mux 1),
// signals selected by ranges of Mux and of Sub.
TEST(DbcMultiplexing, ExtendedEntriesDecideWhichSignalsAreActive) {
    // SG_MUL_VAL_ entries overrule the plain marks. Range is marked m2 but is active for Mux 2 to
    // 4 and 7, and Deep is marked m5 but depends on Sub being 5 or 6.
    const DbcDatabase db = database_of(
        test::kDbcHead + "BO_ 1 M: 8 A\n" + signal_line("Mux", "M", 0, 8) + signal_line("Sub", "m1M", 8, 8) +
        signal_line("Low", "m1", 16, 8) + signal_line("Range", "m2", 24, 8) + signal_line("Deep", "m5", 32, 8) +
        signal_line("Plain", "", 40, 8) +
        "SG_MUL_VAL_ 1 Sub Mux 1-1;\nSG_MUL_VAL_ 1 Low Mux 1-1;\nSG_MUL_VAL_ 1 Range Mux 2-4, 7-7;\n"
        "SG_MUL_VAL_ 1 Deep Sub 5-6;\n");
    const Message& message = db.dbc.messages.at(0);
    struct Case {
        std::uint8_t mux;
        std::uint8_t sub;
        std::vector<std::string> active;
    };
    // The last row matters most: Mux 5 lies in the gap between 2-4 and 7-7, so Range is off, and
    // it would switch Deep on if only its m5 mark were read. The names are in declaration order,
    // because the loop below collects them that way.
    const Case cases[] = {
        {0, 5, {"Mux", "Plain"}},
        {1, 0, {"Mux", "Sub", "Low", "Plain"}},
        {1, 6, {"Mux", "Sub", "Low", "Deep", "Plain"}},
        {3, 5, {"Mux", "Range", "Plain"}},  // Sub is inactive, so Deep is too
        {7, 0, {"Mux", "Range", "Plain"}},
        {5, 5, {"Mux", "Plain"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> payload = {c.mux, c.sub, 0, 0, 0, 0, 0, 0};
        std::vector<std::string> active;
        for (const Signal& signal : message.signals) {
            if (db.signal_active(payload, message, signal)) active.push_back(signal.name);
        }
        EXPECT_EQ(active, c.active) << "Mux " << int(c.mux) << " Sub " << int(c.sub);
    }
}

// A depends on B and B on A, and the all-zero payload satisfies both ranges. Only detecting the
// cycle can give false here; following the switches without a limit would never end.
TEST(DbcMultiplexing, CyclicEntriesEndInactive) {
    const DbcDatabase db =
        database_of(test::kDbcHead + "BO_ 1 M: 8 A\n" + signal_line("A", "m0M", 0, 8) + signal_line("B", "m0M", 8, 8) +
                    "SG_MUL_VAL_ 1 A B 0-0;\nSG_MUL_VAL_ 1 B A 0-0;\n");
    const Message& message = db.dbc.messages.at(0);
    const std::vector<std::uint8_t> payload(8, 0);
    EXPECT_FALSE(db.signal_active(payload, message, message.signals.at(0)));
}

class DbcFiles : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given, including "\r\n" and a byte order mark. The stream is
    // a temporary, so the file is flushed and closed before the path is returned and can be loaded
    // at once.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
    // its path from this object.
    test::ScratchFolder scratch_;
    const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(DbcFiles, EmptyHugeAndBrokenFilesGiveClearErrors) {
    // An empty file, one holding only white space and one holding only a UTF-8 byte order mark all
    // count as empty and give the same message.
    for (const std::string blank : {"", "\n\r\n \t\n", "\xEF\xBB\xBF"}) {
        const auto loaded = load_dbc_file(write("blank.dbc", blank));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "DBC file is empty");
    }
    // A statement with a syntax error is skipped with a warning that names its
    // line; a file of nothing else is refused with the syntax error and its line.
    const auto fatal = load_dbc_file(write("fatal.dbc", test::kDbcHead + "BU_: A\nBA_DEF_DEF_ \"x\" 1e;\n"));
    ASSERT_TRUE(fatal.has_value()) << fatal.error();
    EXPECT_EQ(fatal->warnings,
              std::vector<std::string>{"Skipped line 4 of the DBC, which could not be read: BA_DEF_DEF_ \"x\" 1e;"});
    const auto only_fatal_path = write("only_fatal.dbc", "\n\nBA_DEF_DEF_ \"x\" 1e;\n");
    const auto only_fatal = load_dbc_file(only_fatal_path);
    ASSERT_FALSE(only_fatal.has_value());
    EXPECT_EQ(only_fatal.error(), "Cannot read DBC " + only_fatal_path.string() + " at line 3: \"BA_DEF_DEF_ \"x\" 1e;\"");

    // Larger than the cap: refused without reading it (a sparse file); a device
    // is refused as not a regular file.
    const auto big = dir_ / "big.dbc";
    // The file has to exist before resize_file can extend it to one byte over the limit.
    write("big.dbc", "");
    std::filesystem::resize_file(big, kMaxDbcFileBytes + 1);
    const auto too_big = load_dbc_file(big);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(), fmt::format("Refusing to read {}: it is larger than the 256 MiB allowed for this kind of file",
                                           big.string()));
    // The device is not present on every system, hence the check. Its data never ends, so a loader
    // that read it before testing the file type would not return.
    if (std::filesystem::exists("/dev/zero")) {
        const auto zero = load_dbc_file("/dev/zero");
        ASSERT_FALSE(zero.has_value());
        EXPECT_EQ(zero.error(), "Refusing to read /dev/zero: it is not a regular file");
    }
}

// Random texts and texts cut anywhere, built from lines of the forms real files
// use: loading never crashes nor hangs, and every result is a database or a
// readable error.
TEST(DbcFuzz, RandomAndCutTextsLoadOrFailCleanly) {
    const std::string seeds[] = {
        "VERSION \"\"\n", "NS_ :\n", "NS_:\n", "\tCM_\n", "BS_:\n", "BU_: A B\n", "  C\tD\n", "BO_ 1 M : 8 A\n",
        "BO_\t2 2nd: 8 A\n", " SG_ S M: 0|8@1+ (1,0) [0|0] \"\" A\n", " SG_ T m1M: 8|8@1+ (1,0) [0|0] \"\" A\n",
        " SG_ U m3 : 16|70@0- (1,0) [0|0] \"\"\n", "CM_ BO_ 1 \"c\"\n", "CM_ \"two\nlines\" ;  \n", "VAL_ 1 S 0 \"a\"\n",
        "SG_MUL_VAL_ 1 T S 1-3, 5-9;\n", "FOO_ x\n", "BA_DEF_REL_ \"R\" INT 0 1;\n", "stray\n", "BA_ \"x\" BO_ 1 ;\t\n",
        "// note\n", "VAL_TABLE_ T 1 \"a\" ;\n", "\"\n", ";\n", "\r\n",
        "BO_\t3\tT\t:\t8\tA\n", "\tSG_\tV\t:\t0|8@1+\t(1,0)\t[0|0]\t\"\"\tA\n", " SG_ 4th m2 : 24|8@1+ (1,0) [0|0] \"\" A\n",
        "VAL_ 1 S 0 \"a\" ;\t\n", "BA_ \"x\" BO_ 3 5 ;  \n", "SG_MUL_VAL_ 3 V S 0-0;\n", "BU_:\tA\n",
        "CM_ SG_ 304 \"s\";\n", "CM_ 145 \"c\";\n", " SG_ Name m : 6|2@1+ (1,0) [0|3] \"\" ECU\n",
    };
    // The fixed seed makes the generator yield the same numbers on each run, so a failing text can
    // be met again. The deadline is checked between rounds; a slow machine runs fewer than 4000 of
    // them and does not fail for it.
    std::mt19937 random(20261214);
    const std::string noise = "BO_SG_VAL_CM_ \"\n\t:;|@+-.,()[]0123456789mMeE";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string text;
        // Between 0 and 15 lines are joined, so the empty text is among the inputs.
        const std::size_t count = random() % 16;
        for (std::size_t j = 0; j < count; ++j) text += seeds[random() % std::size(seeds)];
        if (random() % 4 == 0) {
            // Inserts up to seven characters taken from DBC syntax. The + 1 allows insertion at
            // the very end and also keeps the remainder defined when the text is empty.
            for (std::size_t j = random() % 8; j > 0; --j) text.insert(random() % (text.size() + 1), 1, noise[random() % noise.size()]);
        }
        // The empty check avoids a remainder by zero. The new length is at most size - 1, so a cut
        // always removes something and may fall inside a keyword, a number or a quoted text.
        if (!text.empty() && random() % 3 == 0) text.resize(random() % text.size());
        auto parsed = parse_dbc_text(text);
        if (!parsed) {
            // A refusal is a valid outcome as long as it carries a message; the failing text is
            // printed so it can be reproduced.
            EXPECT_FALSE(parsed.error().empty()) << text;
            continue;
        }
        const DbcDatabase db(std::move(*parsed), "fuzz.dbc", text);
        // Eight bytes are fewer than some seed signals ask for: U starts at bit 16 with 70 bits
        // and would end at bit 86 of 64. The calls below discard their results, because finishing
        // without a crash is what counts.
        const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8};
        for (const Message& message : db.dbc.messages) {
            for (const Signal& signal : message.signals) {
                (void)db.signal_active(payload, message, signal);
                (void)decode_signal(payload, signal);
            }
        }
    }
}

}  // namespace
}  // namespace narvo
