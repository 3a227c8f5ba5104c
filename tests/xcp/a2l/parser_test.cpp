/*
 * Feeds small A2L texts to the parser and checks the variables, notes, session data and error
 * messages that come out. Short cases go as strings through the tokenizer and then the token
 * parser, while cases about includes, encodings or whole modules are written to a temporary
 * directory and read with parse_a2l. Variables come back sorted by name and then address, so many
 * tests pick them by index. The last tests call the annotation and number readers directly.
 */
#include "xcp/a2l/parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8.hpp"
#include "support/log_test_support.hpp"
#include "xcp/a2l/annotations.hpp"

namespace narvo {
namespace {

using testing::TempDir;

// Runs the two stages in the order a parse needs them. An error from the tokenizer is handed on
// unchanged, so a test sees one kind of result whichever stage refused the text.
std::expected<A2lDefinition, std::string> parse_text(std::string_view text) {
    const auto tokens = split_a2l_tokens(std::string(text));
    if (!tokens) return std::unexpected(tokens.error());
    return parse_a2l_tokens(tokens->tokens);
}

// The address is not among the fixed fields: without ECU_ADDRESS in `body` the block is well
// formed but yields no variable. The description is made from the name so that a test can tell
// whose text arrived in the metadata.
std::string measurement(std::string_view name, std::string_view type, std::string_view body) {
    return fmt::format("/begin MEASUREMENT {} \"desc of {}\" {} NO_COMPU_METHOD 0 0 0 100 {} /end MEASUREMENT\n", name, name,
                       type, body);
}

// Here the address is a fixed field, unlike in measurement(). `deposit` names a record layout or a
// plain data type. The conversion is CM, which counts as undefined unless the test adds a
// COMPU_METHOD of that name.
std::string characteristic(std::string_view name, std::string_view address, std::string_view deposit, std::string_view body) {
    return fmt::format("/begin CHARACTERISTIC {} \"\" VALUE {} {} 0 CM 0 100 {} /end CHARACTERISTIC\n", name, address,
                       deposit, body);
}

// For texts that should give exactly one variable. ADD_FAILURE does not end the test, so a default
// variable is returned instead of calling front() on a list that may be empty; the caller's own
// checks then run on that default.
XcpVariable only(const std::expected<A2lDefinition, std::string>& d) {
    if (!d.has_value() || d->variables.size() != 1) {
        ADD_FAILURE() << (d.has_value() ? "not one variable" : d.error());
        return {};
    }
    return d->variables.front();
}

TEST(ParseA2l, RefusesBrokenBlockStructure) {
    // Block names match without regard to case: in the case with blocks a and b, /end B closes b,
    // and the block still open is reported as A, in upper case. The name after a wrong /end is
    // quoted with its case as written. The last two cases have no structural fault and fail only
    // because no addressed object is left.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/begin MEASUREMENT a /end CHARACTERISTIC", "A2L block mismatch: expected /end MEASUREMENT, found /end CHARACTERISTIC."},
        {"/begin A /end", "A2L /end is missing its block name."},
        {"/end A", "Unexpected /end A in A2L file."},
        // Names from the file are quoted with their control bytes written out.
        {"/end \x1b]0;owned\x07", "Unexpected /end \\x1B]0;owned\\x07 in A2L file."},
        {"/begin MEASUREMENT a /end \x1b[2J\x1b[31m", "A2L block mismatch: expected /end MEASUREMENT, found /end \\x1B[2J\\x1B[31m."},
        {"/begin a\x07 /begin b /end B", "A2L block A\\x07 is missing its /end marker."},
        {"x /begin", "A2L /begin is missing its block name."},
        {"/begin a /begin b /end B", "A2L block A is missing its /end marker."},
        {measurement("m", "UBYTE", ""), "No addressed MEASUREMENT or CHARACTERISTIC entries were found in the A2L file."},
        {"", "No addressed MEASUREMENT or CHARACTERISTIC entries were found in the A2L file."},
    };
    for (const auto& [text, error] : cases) {
        const auto result = parse_text(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error(), error) << text;
    }
    // The same case rule on a whole object: measurement closed by Measurement is accepted and its
    // keyword is still recognised.
    EXPECT_TRUE(parse_text("/begin measurement m \"\" UBYTE X 0 0 0 1 ECU_ADDRESS 1 /end Measurement").has_value());
}

TEST(ParseA2l, ReadsAddressesSizesAndTypes) {
    struct Case {
        std::string text;
        std::uint64_t address;
        XcpDataType type;
        std::uint64_t size;
    };
    // The size is the element size times the element count. MATRIX_DIM 4 3 on a UWORD gives 2 * 12
    // = 24 bytes; a dimension of 0 counts as 1, so 0 2 on a UBYTE gives 2. An unreadable
    // MATRIX_DIM falls back to NUMBER, NUMBER 0 means one element, and ARRAY_SIZE has no effect.
    // The first ECU_ADDRESS in the block counts, even one inside a nested IF_DATA.
    const std::vector<Case> cases = {
        {measurement("speed", "UWORD", "ECU_ADDRESS 0x1000"), 0x1000, XcpDataType::U16, 2},
        {measurement("speed", "UWORD", "ECU_ADDRESS 4096"), 0x1000, XcpDataType::U16, 2},
        {measurement("speed", "uword", "ECU_ADDRESS +0X10"), 0x10, XcpDataType::U16, 2},
        {measurement("m", "UWORD", "/begin IF_DATA X ECU_ADDRESS 0x20 /end IF_DATA ECU_ADDRESS 0x30"), 0x20, XcpDataType::U16, 2},
        {measurement("m", "UWORD", "ECU_ADDRESS 1 MATRIX_DIM 4 3"), 1, XcpDataType::U16, 24},
        {measurement("m", "UBYTE", "ECU_ADDRESS 1 MATRIX_DIM 0 2"), 1, XcpDataType::U8, 2},
        {measurement("m", "UBYTE", "ECU_ADDRESS 1 MATRIX_DIM x NUMBER 5"), 1, XcpDataType::U8, 5},
        {measurement("m", "ULONG", "ECU_ADDRESS 1 NUMBER 0"), 1, XcpDataType::U32, 4},
        {measurement("m", "A_INT64", "ECU_ADDRESS 1 ARRAY_SIZE 9"), 1, XcpDataType::I64, 8},
        {measurement("m", "FLOAT32_IEEE", "ECU_ADDRESS 1"), 1, XcpDataType::F32, 4},
        {"/begin RECORD_LAYOUT Narvo_I16 FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n" +
             characteristic("c", "0x40", "Narvo_I16", ""),
         0x40, XcpDataType::I16, 2},
        {characteristic("c", "0x40", "SLONG", ""), 0x40, XcpDataType::I32, 4},
        {characteristic("c", "0x40", "Unknown_Layout", ""), 0x40, XcpDataType::Bytes, 1},
        {characteristic("c", "0x40", "Unknown_Layout", "NUMBER 7"), 0x40, XcpDataType::Bytes, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = only(parse_text(c.text));
        EXPECT_EQ(v.symbol.address, c.address);
        EXPECT_EQ(v.symbol.data_type, c.type);
        EXPECT_EQ(v.symbol.size, c.size);
        // The id is the address in upper-case hexadecimal without a prefix, a colon and the symbol
        // name, so it depends on neither the notation nor the leading zeros used in the file.
        EXPECT_EQ(v.id, fmt::format("{:X}:{}", c.address, v.symbol.name));
        EXPECT_EQ(v.prescaler, 1);
    }
    // A literal id next to the computed ones, so that a change of the format shows up here in
    // plain sight.
    EXPECT_EQ(only(parse_text(measurement("speed", "UWORD", "ECU_ADDRESS 0x1000"))).id, "1000:speed");
    // A measurement without a usable type or address is left out.
    EXPECT_FALSE(parse_text(measurement("m", "FLOAT16_IEEE", "ECU_ADDRESS 1")).has_value());
    // An address that does not parse drops the object instead of becoming 0. As each of these
    // texts holds one object only, dropping it makes the whole parse fail.
    EXPECT_FALSE(parse_text(measurement("m", "UBYTE", "ECU_ADDRESS 0xZ")).has_value());
    EXPECT_FALSE(parse_text(characteristic("c", "nowhere", "UBYTE", "")).has_value());
}

TEST(ParseA2l, RolesWritabilityNamesMetadataAndOrder) {
    // Six blocks give five variables: the two dup blocks at 0x50 share the id 50:dup and count
    // once, while the one at 0x40 stays a variable of its own. COEFFS_LINEAR 1 0 changes no value,
    // so CM may lend its unit.
    const std::string text =
        "/begin COMPU_METHOD CM \"\" LINEAR \"%6.2\" \"km/h\" COEFFS_LINEAR 1 0 /end COMPU_METHOD\n" +
        characteristic("ro", "0x10", "UBYTE", "READ_ONLY") + characteristic("rw", "0x11", "UBYTE", "PHYS_UNIT \"V\"") +
        measurement("m", "UBYTE", "ECU_ADDRESS 0x30 READ_WRITE SYMBOL_LINK \"real.name\" 0") +
        measurement("dup", "UBYTE", "ECU_ADDRESS 0x50") + measurement("dup", "UBYTE", "ECU_ADDRESS 0x50") +
        measurement("dup", "UBYTE", "ECU_ADDRESS 0x40");
    const auto d = parse_text(text);
    ASSERT_TRUE(d.has_value()) << d.error();
    ASSERT_EQ(d->variables.size(), 5u);
    // Sorted by name, and by address where names are equal, so dup at 0x40 comes before dup at
    // 0x50 although the file has them the other way round.
    EXPECT_EQ(d->variables[0].symbol.name, "dup");
    EXPECT_EQ(d->variables[0].symbol.address, 0x40u);
    EXPECT_EQ(d->variables[1].symbol.address, 0x50u);
    EXPECT_EQ(d->variables[1].metadata->description, "desc of dup");
    EXPECT_FALSE(d->variables[1].metadata->unit.has_value());
    // SYMBOL_LINK replaces the block's name m, and the variable is also sorted under the linked
    // name, between dup and ro. READ_WRITE makes it writable without turning it into a parameter.
    const auto& real = d->variables[2];
    EXPECT_EQ(real.symbol.name, "real.name");
    EXPECT_EQ(real.role, XcpVariableRole::Measurement);
    EXPECT_TRUE(real.symbol.writable);
    const auto& ro = d->variables[3];
    // READ_ONLY takes a characteristic out of the parameters: it gets the role of a measurement
    // and cannot be written. Its unit comes from CM, and its empty description string is stored as
    // no description at all.
    EXPECT_EQ(ro.role, XcpVariableRole::Measurement);
    EXPECT_FALSE(ro.symbol.writable);
    EXPECT_EQ(ro.metadata, (XcpA2lMetadata{"km/h", std::nullopt}));
    const auto& rw = d->variables[4];
    EXPECT_EQ(rw.role, XcpVariableRole::Parameter);
    // The object's own PHYS_UNIT goes before the unit of its conversion, which would have been
    // km/h.
    EXPECT_EQ(rw.metadata->unit, "V");
    EXPECT_FALSE(rw.enabled);  // no annotation
    EXPECT_EQ(rw.event, XcpEventRate::ms10());
}

TEST(ParseA2l, BlocksFurtherOnLendTypesAndUnitsAndMeasurementsWinEqualIds) {
    // Each reference here points forward: c uses the layout RL and the conversion CM before either
    // is defined, so the parser has to know all blocks before it settles types and units. The text
    // also nests a measurement inside a characteristic and opens a block whose name is the word
    // /begin; the objects inside both are still found.
    const std::string text =
        characteristic("c", "0x20", "RL", "NUMBER 3") +
        "/begin RECORD_LAYOUT RL FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT rl_unused FNC_VALUES 1 UBYTE /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT RL FNC_VALUES 1 ULONG ROW_DIR DIRECT /end RECORD_LAYOUT\n" +
        characteristic("same", "0x60", "UBYTE", "") + measurement("same", "UWORD", "ECU_ADDRESS 0x60") +
        characteristic("outer", "0x80", "UBYTE", measurement("inner", "UBYTE", "ECU_ADDRESS 0x90")) +
        "/begin /begin MEASUREMENT odd \"\" UBYTE X 0 0 0 1 ECU_ADDRESS 0x70 /end /begin\n"
        "/begin COMPU_METHOD CM \"\" LINEAR \"%6.2\" \"Nm\" COEFFS_LINEAR 1.0 0.0 /end COMPU_METHOD\n";
    const auto d = parse_text(text);
    ASSERT_TRUE(d.has_value()) << d.error();
    std::vector<std::string> ids;
    for (const auto& v : d->variables) ids.push_back(v.id);
    // The order is by name, not by address or place in the file: inner at 0x90 comes before odd at
    // 0x70. Only one entry is left for 60:same.
    EXPECT_EQ(ids, (std::vector<std::string>{"20:c", "90:inner", "70:odd", "80:outer", "60:same"}));
    const auto& c = d->variables[0];
    EXPECT_EQ(c.symbol.data_type, XcpDataType::U32);  // the last RL of that name
    // NUMBER 3 times the four bytes of ULONG; the earlier SWORD definition of RL would have given
    // 6.
    EXPECT_EQ(c.symbol.size, 12u);
    EXPECT_EQ(c.metadata, (XcpA2lMetadata{"Nm", std::nullopt}));  // CM comes after it
    EXPECT_EQ(d->variables[4].role, XcpVariableRole::Measurement);  // the measurement, though the characteristic came first
    EXPECT_EQ(d->variables[4].symbol.data_type, XcpDataType::U16);
}

// What a file from another tool holds beyond single values: records that
// start with axis points, conversions that change the value, blocks this
// reader does not take, addresses left at 0.
TEST(ParseA2l, NeverOffersAnObjectAtTheWrongPlaceOrWithTheWrongUnit) {
    // The number after each keyword is its position in the record. CurveIntern and MapIntern put
    // axis points before FNC_VALUES, so the object's address is not that of its first value.
    // CurveCom has no axis points, and ValuesThenAxis has them behind the values, so in both the
    // address does lead to the values.
    const std::string layouts =
        "/begin RECORD_LAYOUT CurveIntern AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT FNC_VALUES 2 FLOAT32_IEEE COLUMN_DIR DIRECT "
        "/end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT MapIntern NO_AXIS_PTS_X 1 UBYTE NO_AXIS_PTS_Y 2 UBYTE AXIS_PTS_X 3 UWORD INDEX_INCR DIRECT "
        "AXIS_PTS_Y 4 UWORD INDEX_INCR DIRECT FNC_VALUES 5 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT CurveCom FNC_VALUES 1 UWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT ValuesThenAxis FNC_VALUES 1 UBYTE COLUMN_DIR DIRECT AXIS_PTS_X 2 UBYTE INDEX_INCR DIRECT "
        "/end RECORD_LAYOUT\n";
    // Same and RatSame leave the raw value alone. RAT_FUNC computes raw = (a*x*x + b*x + c) /
    // (d*x*x + e*x + f) from the physical value x, so 0 2 0 0 0 2 is 2x / 2 = x, while 0 1 0 0 0
    // 100 is x / 100. Scaled changes the factor and Offset only the offset, so each part of a
    // linear conversion is tested by itself.
    const std::string conversions =
        "/begin COMPU_METHOD Same \"\" IDENTICAL \"%6.2\" \"rpm\" /end COMPU_METHOD\n"
        "/begin COMPU_METHOD Scaled \"\" LINEAR \"%6.2\" \"km/h\" COEFFS_LINEAR 0.01 0 /end COMPU_METHOD\n"
        "/begin COMPU_METHOD Offset \"\" LINEAR \"%6.2\" \"degC\" COEFFS_LINEAR 1 -40 /end COMPU_METHOD\n"
        "/begin COMPU_METHOD RatSame \"\" RAT_FUNC \"%6.2\" \"V\" COEFFS 0 2 0 0 0 2 /end COMPU_METHOD\n"
        "/begin COMPU_METHOD RatScaled \"\" RAT_FUNC \"%6.2\" \"A\" COEFFS 0 1 0 0 0 100 /end COMPU_METHOD\n"
        "/begin COMPU_METHOD Table \"\" TAB_VERB \"%6.2\" \"\" COMPU_TAB_REF T /end COMPU_METHOD\n";
    // Like measurement(), but with the conversion open to choice, the type fixed to UWORD and an
    // empty description.
    const auto block = [](std::string_view name, std::string_view conversion, std::string_view body) {
        return fmt::format("/begin MEASUREMENT {} \"\" UWORD {} 0 0 0 100 {} /end MEASUREMENT\n", name, conversion, body);
    };
    // m_offset states its unit itself and m_none has one without any conversion. Of the two only
    // m_none may keep it, since a raw value labelled degC would read 40 too high.
    const std::string measurements =
        block("m_same", "Same", "ECU_ADDRESS 0x10") + block("m_scaled", "Scaled", "ECU_ADDRESS 0x12") +
        block("m_offset", "Offset", "ECU_ADDRESS 0x14 PHYS_UNIT \"degC\"") + block("m_rat_same", "RatSame", "ECU_ADDRESS 0x16") +
        block("m_rat_scaled", "RatScaled", "ECU_ADDRESS 0x18") + block("m_table", "Table", "ECU_ADDRESS 0x1A") +
        block("m_none", "NO_COMPU_METHOD", "ECU_ADDRESS 0x1C PHYS_UNIT \"bar\"");
    const std::string characteristics =
        "/begin CHARACTERISTIC k_curve \"\" CURVE 0x100 CurveIntern 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC k_map \"\" MAP 0x200 MapIntern 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC k_com \"\" CURVE 0x300 CurveCom 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC k_first \"\" CURVE 0x400 ValuesThenAxis 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n";
    // Kinds of block that are counted but not turned into variables. One kind appears twice, so
    // the note has to show both the singular and the plural form.
    const std::string unread =
        "/begin AXIS_PTS ax \"\" 0x500 NO_INPUT_QUANTITY RL 0 NO_COMPU_METHOD 4 0 100 /end AXIS_PTS\n"
        "/begin INSTANCE i1 \"\" T 0x600 /end INSTANCE\n/begin INSTANCE i2 \"\" T 0x700 /end INSTANCE\n"
        "/begin TYPEDEF_STRUCTURE T \"\" 4 /end TYPEDEF_STRUCTURE\n";
    TempDir dir;
    // The stream is a temporary that is closed at the end of this statement, so the whole text is
    // on disk before parse_a2l opens the file.
    std::ofstream(dir / "ecu.a2l") << "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n"
                                   << layouts + conversions + measurements + characteristics + unread
                                   << "/end MODULE\n/end PROJECT\n";
    const auto d = parse_a2l(dir / "ecu.a2l");
    ASSERT_TRUE(d.has_value()) << d.error();
    // Points into d->variables, so the map may be used only as long as `d` lives and its list is
    // not changed.
    std::map<std::string, const XcpVariable*> by_name;
    for (const auto& v : d->variables) by_name[v.symbol.name] = &v;
    // Axis points first: neither the curve nor the map is offered (their axis bytes would be shown, a tune would overwrite them).
    EXPECT_FALSE(by_name.contains("k_curve"));
    EXPECT_FALSE(by_name.contains("k_map"));
    // Has to be asserted before the lookup below: operator[] would insert a null pointer for an
    // absent name, and the test would dereference it.
    ASSERT_TRUE(by_name.contains("k_com"));
    EXPECT_EQ(by_name["k_com"]->symbol.data_type, XcpDataType::U16);
    EXPECT_TRUE(by_name.contains("k_first"));
    // A unit only where the conversion leaves the raw value as it is.
    const auto unit = [&](const char* name) -> std::optional<std::string> {
        const XcpVariable* v = by_name.at(name);
        return v->metadata ? v->metadata->unit : std::nullopt;
    };
    EXPECT_EQ(unit("m_same"), "rpm");
    EXPECT_EQ(unit("m_rat_same"), "V");
    EXPECT_EQ(unit("m_none"), "bar");
    for (const char* raw : {"m_scaled", "m_offset", "m_rat_scaled", "m_table"}) EXPECT_EQ(unit(raw), std::nullopt) << raw;
    // The four raw values are m_scaled, m_offset, m_rat_scaled and m_table. Notes are compared as
    // a whole list, so their order and the absence of further notes are part of the check.
    EXPECT_EQ(d->notes, (std::vector<std::string>{
                            "2 CHARACTERISTIC block(s) store axis points before their values and are not offered: k_curve, k_map.",
                            "4 variable(s) show raw values because their conversion is not applied.",
                            "1 AXIS_PTS block, 2 INSTANCE blocks, 1 TYPEDEF_STRUCTURE block are not read."}));

    // A file of instances only is refused with what it holds; one whose addresses are all 0 loads with a warning.
    const auto instances = parse_text("/begin INSTANCE i1 \"\" T 0x600 /end INSTANCE\n/begin INSTANCE i2 \"\" T 0x700 /end INSTANCE\n");
    ASSERT_FALSE(instances.has_value());
    EXPECT_EQ(instances.error(),
              "No addressed MEASUREMENT or CHARACTERISTIC entries were found in the A2L file. 2 INSTANCE blocks are not read.");
    // An address of 0 is an address: the variables are kept and the parse succeeds. When all of
    // them are at 0, one general warning stands in place of the note that lists names.
    const auto zeros = parse_text(measurement("a", "UBYTE", "ECU_ADDRESS 0") + measurement("b", "UWORD", "ECU_ADDRESS 0x0"));
    ASSERT_TRUE(zeros.has_value()) << zeros.error();
    EXPECT_EQ(zeros->variables.size(), 2u);
    EXPECT_EQ(zeros->notes, (std::vector<std::string>{"Every variable of the A2L file is at address 0: its addresses were not filled in."}));
}

// Every object a file from another tool offers with a doubt, or leaves out,
// is counted and named in a note as the catalogue lists it (the block's name
// in brackets where SYMBOL_LINK gives another): some addresses left at 0, a
// conversion the file never defines (not applied, so it lends no unit), a
// record layout the file never defines or one that gives no usable type (no
// FNC_VALUES, an unknown type, FLOAT16_IEEE: offered as read-only bytes, as
// a write could cut a value in two or overwrite a curve's axis counts),
// records with axis points first, measurements of a data type not known.
TEST(ParseA2l, NotesCountAndNameWhatIsOfferedWithADoubtOrLeftOut) {
    // Fourteen objects, of which four are left out: the two curves on CurveIntern, and the
    // measurements mHalf and mBits. A data type that cannot be read is treated differently by kind
    // of block: the measurement is dropped, while a characteristic with such a layout stays as one
    // read-only byte.
    const std::string text =
        "ASAP2_VERSION 1 61\n/begin PROJECT p \"\"\n/begin MODULE m \"\"\n"
        "/begin RECORD_LAYOUT CurveIntern AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT FNC_VALUES 2 UBYTE COLUMN_DIR DIRECT\n"
        "/end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT NoValues AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT Half FNC_VALUES 1 FLOAT16_IEEE COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT Odd FNC_VALUES 1 A_BITFIELD COLUMN_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin CHARACTERISTIC kHalf \"\" VALUE 0x40008000 Half 0 NO_COMPU_METHOD 0 10 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC kOdd \"\" VALUE 0x40009000 Odd 0 NO_COMPU_METHOD 0 10 /end CHARACTERISTIC\n"
        "/begin MEASUREMENT mHalf \"\" FLOAT16_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x4000A000 /end MEASUREMENT\n"
        "/begin MEASUREMENT mBits \"\" A_BITFIELD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x4000B000 "
        "SYMBOL_LINK \"bits.raw\" 0 /end MEASUREMENT\n"
        "/begin COMPU_METHOD Kmh \"\" IDENTICAL \"%6.2\" \"km/h\" /end COMPU_METHOD\n"
        "/begin MEASUREMENT nSpeed \"\" UWORD Kmh 0 0 0 300 ECU_ADDRESS 0x0 /end MEASUREMENT\n"
        "/begin MEASUREMENT tOil \"\" SWORD CM_tOil 0 0 -40 200 ECU_ADDRESS 0 PHYS_UNIT \"degC\" /end MEASUREMENT\n"
        "/begin MEASUREMENT pRail \"\" ULONG CM_pRail 0 0 0 2000 ECU_ADDRESS 0x40001000 /end MEASUREMENT\n"
        "/begin MEASUREMENT Rail_Pressure_Ctl \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0 "
        "SYMBOL_LINK \"rail.ctl\" 0 PHYS_UNIT \"%\" /end MEASUREMENT\n"
        "/begin CHARACTERISTIC kGain \"\" VALUE 0x40002000 RL_Missing 0 NO_COMPU_METHOD 0 10 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC Idle_Curve \"\" CURVE 0x40003000 CurveIntern 0 NO_COMPU_METHOD 0 100 SYMBOL_LINK \"idle_curve_tab\" 0 "
        "/end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC Warm_Curve \"\" CURVE 0x40004000 CurveIntern 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC kSameLink \"\" VALUE 0x40005000 NoValues 0 NO_COMPU_METHOD 0 10 SYMBOL_LINK \"kSameLink\" 0 "
        "/end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC Lost_Curve \"\" CURVE 0x40006000 RL_Gone 0 NO_COMPU_METHOD 0 100 SYMBOL_LINK \"lost_curve_tab\" 0 "
        "/end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC lost_map \"\" MAP 0x40007000 RL_Gone 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/end MODULE\n/end PROJECT\n";
    TempDir dir;
    std::ofstream(dir / "ecu.a2l") << text;
    const auto d = parse_a2l(dir / "ecu.a2l");
    ASSERT_TRUE(d.has_value()) << d.error();
    std::map<std::string, const XcpVariable*> by_name;
    for (const auto& v : d->variables) by_name[v.symbol.name] = &v;
    // The ten are nSpeed, tOil, pRail, rail.ctl, kGain, kSameLink, kHalf, kOdd, lost_curve_tab and
    // lost_map. The count also catches an object that turns up under its block name although
    // SYMBOL_LINK gives it another.
    EXPECT_EQ(by_name.size(), 10u);
    EXPECT_FALSE(by_name.contains("mHalf"));
    EXPECT_FALSE(by_name.contains("bits.raw"));
    // An absent name is reported as a failure of its own. Returning nothing silently would let the
    // checks that expect no unit pass for a variable that does not exist.
    const auto unit = [&](const char* name) -> std::optional<std::string> {
        if (!by_name.contains(name)) {
            ADD_FAILURE() << name << " is not offered";
            return std::nullopt;
        }
        const XcpVariable* v = by_name.at(name);
        return v->metadata ? v->metadata->unit : std::nullopt;
    };
    EXPECT_EQ(unit("nSpeed"), "km/h");
    // NO_COMPU_METHOD is not an undefined conversion: the raw value is the physical one, so
    // PHYS_UNIT holds.
    EXPECT_EQ(unit("rail.ctl"), "%");
    EXPECT_EQ(unit("tOil"), std::nullopt) << "CM_tOil is not defined: its unit would be that of a value not converted";
    EXPECT_EQ(unit("pRail"), std::nullopt);
    ASSERT_TRUE(by_name.contains("kGain"));
    EXPECT_EQ(by_name["kGain"]->symbol.data_type, XcpDataType::Bytes);
    ASSERT_TRUE(by_name.contains("kSameLink"));
    EXPECT_EQ(by_name["kSameLink"]->symbol.data_type, XcpDataType::Bytes) << "its layout exists, with no values to type it";
    // Without a layout that types it the size is unknown: values, a curve and a map are each offered, read-only, as one byte at its address.
    struct Offered {
        const char* name;
        std::uint64_t address;
        bool writable;
        XcpVariableRole role;
    };
    for (const Offered& o : std::vector<Offered>{{"kGain", 0x40002000, false, XcpVariableRole::Measurement},
                                                 {"kSameLink", 0x40005000, false, XcpVariableRole::Measurement},
                                                 {"kHalf", 0x40008000, false, XcpVariableRole::Measurement},
                                                 {"kOdd", 0x40009000, false, XcpVariableRole::Measurement},
                                                 {"lost_curve_tab", 0x40006000, false, XcpVariableRole::Measurement},
                                                 {"lost_map", 0x40007000, false, XcpVariableRole::Measurement}}) {
        ASSERT_TRUE(by_name.contains(o.name)) << o.name;
        const XcpSymbol& symbol = by_name[o.name]->symbol;
        EXPECT_EQ(symbol.address, o.address) << o.name;
        EXPECT_EQ(symbol.data_type, XcpDataType::Bytes) << o.name;
        EXPECT_EQ(symbol.size, 1u) << o.name;
        EXPECT_EQ(symbol.writable, o.writable) << o.name;
        EXPECT_EQ(by_name[o.name]->role, o.role) << o.name;
    }
    // Names are listed in byte order of the name shown, so the upper-case Warm_Curve stands before
    // idle_curve_tab, and lost_curve_tab is sorted by its link and not by Lost_Curve. kSameLink
    // has no brackets because its link repeats its own name. The raw values counted are tOil and
    // pRail, whose conversions are undefined.
    EXPECT_EQ(d->notes, (std::vector<std::string>{
                            "2 CHARACTERISTIC block(s) store axis points before their values and are not offered: "
                            "Warm_Curve, idle_curve_tab [Idle_Curve].",
                            "2 variable(s) show raw values because their conversion is not applied.",
                            "6 CHARACTERISTIC block(s) have a RECORD_LAYOUT that names no usable data type and are offered as read-only Bytes: "
                            "kGain, kHalf, kOdd, kSameLink, lost_curve_tab [Lost_Curve], lost_map.",
                            "2 MEASUREMENT block(s) have a data type this reader does not know and are not offered: "
                            "bits.raw [mBits] (A_BITFIELD), mHalf (FLOAT16_IEEE).",
                            "3 variable(s) are at address 0, where the file may have left their addresses unfilled: "
                            "nSpeed, rail.ctl [Rail_Pressure_Ctl], tOil."}));
}

// A note names at most 20 objects, the first in byte order, and counts the rest.
TEST(ParseA2l, ANoteNamesTheFirstTwentyObjectsAndCountsTheRest) {
    struct Case {
        std::size_t at_zero;
        std::string named;
    };
    // Padding to four digits makes byte order agree with number order: m0002 comes before m0010,
    // whereas m2 would come after m10. It holds for the largest case, which ends at m2999.
    const auto name = [](std::size_t i) { return fmt::format("m{:04}", i); };
    const auto names = [&](std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(name(i));
        return fmt::format("{}", fmt::join(out, ", "));
    };
    // The limit itself and one past it: 20 names are listed with nothing after them, 21 give 20
    // names and 1 more, and 3000 leave 2980 to be counted.
    for (const Case& c : std::vector<Case>{{20, names(20)}, {21, names(20) + " and 1 more"}, {3000, names(20) + " and 2980 more"}}) {
        SCOPED_TRACE(c.at_zero);
        // In reverse order in the file, with one variable at an address.
        std::string text = measurement("placed", "UBYTE", "ECU_ADDRESS 0x10");
        // Counts down with an unsigned index: the test comes before the decrement, so the body
        // sees at_zero - 1 down to 0 and the loop ends without using a wrapped value. A note that
        // kept the order of the file would start with the highest name.
        for (std::size_t i = c.at_zero; i-- > 0;) text += measurement(name(i), "UBYTE", "ECU_ADDRESS 0");
        const auto d = parse_text(text);
        ASSERT_TRUE(d.has_value()) << d.error();
        // One more than the variables at 0, for `placed`. Without that one, the general warning
        // about every variable would appear and no names would be listed.
        EXPECT_EQ(d->variables.size(), c.at_zero + 1);
        EXPECT_EQ(d->notes, (std::vector<std::string>{fmt::format(
                                "{} variable(s) are at address 0, where the file may have left their addresses unfilled: {}.",
                                c.at_zero, c.named)}));
    }
}

// A note names objects with their control bytes written out.
TEST(ParseA2l, ANoteQuotesNamesPrintable) {
    // The second variable has a real address so that the note names the first one. The escape
    // bytes belong to the identifier itself and must come out as visible \x1B and \x07.
    const auto d = parse_text(measurement("\x1b]0;owned\x07rpm\x1b[2J", "UBYTE", "ECU_ADDRESS 0") +
                              measurement("speed", "UBYTE", "ECU_ADDRESS 0x100"));
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->notes, std::vector<std::string>{"1 variable(s) are at address 0, where the file may have left their "
                                                 "addresses unfilled: \\x1B]0;owned\\x07rpm\\x1B[2J."});
}

TEST(ParseA2l, AFaultOfTheTextOutranksOneOfTheStructure) {
    TempDir dir;
    // Binary mode writes the bytes as given, and the temporary stream closes the file before the
    // next step reads it.
    const auto write = [&](const char* name, std::string_view text) { std::ofstream(dir / name, std::ios::binary) << text; };
    write("structure.a2l", "/end X a \"open");
    write("own.a2l", "/include missing.a2l x /* open");
    write("nested.a2l", "/begin A /end B /include inner.a2l");
    write("inner.a2l", "y \"open");
    write("late.a2l", "/begin A /include fine.a2l /end B");
    write("fine.a2l", "z");
    // The stray /end X comes first in the text, yet the open string is reported, because the text
    // is split into tokens before any block is matched.
    EXPECT_EQ(parse_a2l(dir / "structure.a2l").error(), "A2L file contains an unterminated string.");
    // The unterminated comment also goes before the include of a file that does not exist.
    EXPECT_EQ(parse_a2l(dir / "own.a2l").error(), "A2L file contains an unterminated comment.");
    // The fault of the text may lie in an included file: the open string in inner.a2l is reported
    // although the block mismatch stands earlier, in nested.a2l. In late.a2l the include is sound,
    // so the mismatch comes through.
    EXPECT_EQ(parse_a2l(dir / "nested.a2l").error(), "A2L file contains an unterminated string.");
    EXPECT_EQ(parse_a2l(dir / "late.a2l").error(), "A2L block mismatch: expected /end A, found /end B.");
}

// An ISO-8859-1 file parses to exactly what its UTF-8 form parses to.
TEST(ParseA2l, Latin1FileGivesWhatItsUtf8FormGives) {
    TempDir dir;
    // Literals are split after some escapes because \x takes every hexadecimal digit that follows:
    // "\xFC" and "fstand" in one piece would read the f as part of the number. The bytes A0 and
    // 85, a no-break space and a next-line control in ISO-8859-1, stand between tokens and must
    // separate them like other white space.
    const std::string latin1 =
        "/begin MODULE M \"NARVO_SESSION:name=Pr\xFC" "fstand;bus=1;cro=0x7E0;dto=0x7E8;mode=CAN\"\n"
        "/begin COMPU_METHOD CM \"\xE9" "chelle\" LINEAR \"%8.3\" \"\xB0" "C\" COEFFS_LINEAR 1 0 /end COMPU_METHOD // \xE9t\xE9\n"
        "/begin MEASUREMENT temp\xE9rature \"Temp\xE9rature du moteur \xB5\" UWORD CM 0 0 0 1\xA0" "ECU_ADDRESS 0x10\x85"
        "/begin ANNOTATION /begin ANNOTATION_TEXT \"NARVO_VARIABLE:enabled=0;datatype=I16\" /end ANNOTATION_TEXT /end ANNOTATION\n"
        "/end MEASUREMENT\n"
        "/* \xC4nderung */ /begin CHARACTERISTIC gr\xF6\xDF" "e \"Gr\xF6\xDF" "e \\\"\xE4\\\"\" VALUE 0x20 SWORD 0 CM 0 1 "
        "PHYS_UNIT \"\xB5s\" /end CHARACTERISTIC\n/end MODULE\n";
    std::string utf8;
    // Each ISO-8859-1 byte equals its Unicode code point, so it can be appended directly. The cast
    // matters where char is signed: \xE9 would otherwise be passed on as a negative number.
    for (const char b : latin1) append_utf8(utf8, static_cast<unsigned char>(b));
    std::ofstream(dir / "latin1.a2l", std::ios::binary) << latin1;
    std::ofstream(dir / "utf8.a2l", std::ios::binary) << utf8;
    const auto from_latin1 = parse_a2l(dir / "latin1.a2l");
    ASSERT_TRUE(from_latin1.has_value()) << from_latin1.error();
    // Compares the complete results, so a difference in a note or in the session data would show
    // as well. The checks below then pin the text itself, since two equally wrong results would
    // also be equal.
    EXPECT_EQ(from_latin1, parse_a2l(dir / "utf8.a2l"));
    ASSERT_EQ(from_latin1->variables.size(), 2u);
    EXPECT_EQ(from_latin1->session_name, "Pr\u00FCfstand");
    const auto& parameter = from_latin1->variables[0];
    EXPECT_EQ(parameter.symbol.name, "gr\u00F6\u00DF" "e");
    // The escaped quotes in the file arrive as plain quotes in the description.
    EXPECT_EQ(parameter.metadata, (XcpA2lMetadata{"\u00B5s", "Gr\u00F6\u00DF" "e \"\u00E4\""}));
    const auto& measured = from_latin1->variables[1];
    EXPECT_EQ(measured.id, "10:temp\u00E9rature");
    EXPECT_EQ(measured.metadata, (XcpA2lMetadata{"\u00B0" "C", "Temp\u00E9rature du moteur \u00B5"}));
    EXPECT_FALSE(measured.enabled);
}

TEST(A2lVariableAnnotation, ReadsEventsFlagsTypesAndElements) {
    struct Case {
        std::string text;
        XcpEventRate event;
        bool enabled;
    };
    // A usable event_id goes before event: 1 gives 10 ms although event says 100ms. An unreadable
    // id leaves the choice to event, and with 65536, one past 16 bits, and an event that names no
    // rate, the default of 10 ms remains. Keys and values ignore case and surrounding blanks, the
    // last of two equal keys counts, and enabled=2 does not switch off.
    const std::vector<Case> cases = {
        {"", XcpEventRate::ms10(), true},
        {"event_id=1;event=100ms", XcpEventRate::ms10(), true},
        {"event_id=7", XcpEventRate::ecu_channel(7), true},
        {"event_id=x;event=5ms", XcpEventRate::ms5(), true},
        {"event=100ms", XcpEventRate::ms100(), true},
        {"event_id=65536;event=ecu", XcpEventRate::ms10(), true},
        {"enabled=0", XcpEventRate::ms10(), false},
        {"enabled=false", XcpEventRate::ms10(), false},
        {" Enabled = OFF ", XcpEventRate::ms10(), false},
        {"enabled=No", XcpEventRate::ms10(), false},
        {"enabled=1;enabled=0", XcpEventRate::ms10(), false},
        {"enabled=yes", XcpEventRate::ms10(), true},
        {"enabled=2", XcpEventRate::ms10(), true},
    };
    for (const auto& c : cases) {
        const auto a = parse_a2l_variable_annotation(c.text);
        EXPECT_EQ(a.event, c.event) << c.text;
        EXPECT_EQ(a.enabled, c.enabled) << c.text;
    }
    // No annotation means disabled, while an empty one, the first case above, means enabled.
    EXPECT_FALSE(parse_a2l_variable_annotation(std::nullopt).enabled);

    // Four entries give three elements, as the bare 3 yields none. The last field of the first
    // entry is text in hexadecimal: 6D 61 is "ma". Entry 4 has only a role and takes the event of
    // the variable. In entry 5 the fields x are unreadable and 6D6 has an odd number of digits, so
    // its path stays empty and its event is again the variable's.
    const auto elements = parse_a2l_variable_annotation("event=100ms;datatype=F32;elements=3:T:2:16:U16:2:6D61,3,4:W,5:x:x:x:x:x:6D6");
    EXPECT_EQ(elements.data_type, XcpDataType::F32);
    ASSERT_EQ(elements.elements.size(), 3u);
    EXPECT_EQ(elements.elements[0], (XcpArrayElement{3, XcpVariableRole::Parameter, XcpEventRate::ms100(), "ma", 16,
                                                     XcpDataType::U16, 2}));
    EXPECT_EQ(elements.elements[1], (XcpArrayElement{4, XcpVariableRole::Measurement, XcpEventRate::ms100(), std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(elements.elements[2].path, std::nullopt);
    EXPECT_EQ(elements.elements[2].event, XcpEventRate::ms100());
}

TEST(A2lVariableAnnotation, DisabledFlagReachesTheParsedVariable) {
    // The annotation sits two blocks deep behind a label and still belongs to the measurement. Its
    // data type goes before the declared one: I8 replaces the U8 of UBYTE.
    const auto v = only(parse_text(measurement("m", "UBYTE", "ECU_ADDRESS 1 /begin ANNOTATION ANNOTATION_LABEL \"x\" "
                                                                "/begin ANNOTATION_TEXT \"NARVO_VARIABLE:enabled=false;datatype=I8\" "
                                                                "/end ANNOTATION_TEXT /end ANNOTATION")));
    EXPECT_FALSE(v.enabled);
    EXPECT_EQ(v.symbol.data_type, XcpDataType::I8);
}

TEST(A2lSessionAnnotation, BuildsATransportOnlyWhenCompleteAndValid) {
    struct Case {
        std::string text;
        std::optional<XcpTransportConfig> transport;
    };
    // The timeout is brought into 10 to 5000: 1 becomes 10, 9999 becomes 5000, and an unreadable
    // one becomes 500. An unknown mode counts as classic CAN, but leaving the mode out gives no
    // transport. Neither do equal cro and dto, bus 0, or an identifier of 0x100000000, which is
    // one past 32 bits.
    const std::vector<Case> cases = {
        {"name=Bench;bus=2;cro=0x7E0;dto=0x7E8;mode=can_fd;timeout=250",
         XcpTransportConfig{2, 0x7E0, 0x7E8, XcpTransportMode::CanFd, 64, 64, 250}},
        {"name=Bench;bus=+2;cro=2016;dto=2024;mode=CAN;timeout=1",
         XcpTransportConfig{2, 2016, 2024, XcpTransportMode::Classic, 8, 8, 10}},
        {"bus=1;cro=1;dto=2;mode=x;timeout=9999", XcpTransportConfig{1, 1, 2, XcpTransportMode::Classic, 8, 8, 5000}},
        {"bus=1;cro=1;dto=2;mode=CAN;timeout=abc", XcpTransportConfig{1, 1, 2, XcpTransportMode::Classic, 8, 8, 500}},
        {"name=Bench;bus=1;cro=1;dto=2", std::nullopt},
        {"bus=1;cro=5;dto=5;mode=CAN", std::nullopt},
        {"bus=0;cro=1;dto=2;mode=CAN", std::nullopt},
        {"bus=1;cro=0x100000000;dto=2;mode=CAN", std::nullopt},
        {"bus=x;cro=1;dto=2;mode=CAN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_a2l_session_annotation(c.text).transport, c.transport) << c.text;
    // The name is read on its own and trimmed, even where bus 0 rules out a transport.
    EXPECT_EQ(parse_a2l_session_annotation("name= Bench ;bus=0").name, "Bench");

    // Found anywhere in the token list, also inside another block's string.
    const auto d = parse_text("/begin X \"NARVO_SESSION:name=S;bus=1;cro=1;dto=1;mode=CAN\" /end X " +
                              measurement("m", "UBYTE", "ECU_ADDRESS 1"));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->session_name, "S");
    // cro and dto are both 1, so only the name of the session is taken over.
    EXPECT_FALSE(d->transport.has_value());
}

TEST(ParseA2lU64, AcceptsDecimalAndHexadecimal) {
    // Blanks around the number and a plus sign are accepted, the sign even after the 0x prefix. A
    // prefix or sign without digits is refused. 18446744073709551616 is 2^64, one more than 64
    // bits hold, and it is refused like -1 instead of wrapping round.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"4096", 4096},        {" 0x1000 ", 0x1000}, {"+12", 12},   {"0x+1F", 0x1F}, {"0XfF", 0xFF},
        {"", std::nullopt},    {"+", std::nullopt},  {"0x", std::nullopt}, {"1.5", std::nullopt},
        {"18446744073709551616", std::nullopt},      {"-1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_a2l_u64(text), expected) << text;
}

}  // namespace
}  // namespace narvo
