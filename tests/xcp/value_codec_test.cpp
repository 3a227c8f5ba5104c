/*
 * Checks the conversions between what a user types, the bytes an ECU holds and the values a graph
 * shows, plus the labels of DAQ events. Most tests are tables run by a loop, where the expected
 * entry holds either the result or the exact error text, and its type picks the branch that checks
 * it. Parsing and decoding are first tested apart against fixed bytes, then chained, so that a
 * mistake made alike in both directions cannot hide. The cases share no state, and a new one is
 * just another row.
 */
#include "xcp/value_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xcp/daq_event.hpp"

namespace narvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the parse table. Holding Bytes in expected means the text must be accepted, holding a
// string means it must be refused with precisely that message.
struct ParseCase {
    XcpDataType type;
    std::string text;
    bool little_endian;
    bool hex;
    std::variant<Bytes, std::string> expected;  // bytes, or the error text
};

// Decimal integers may have outer spaces, a plus sign and leading zeros, but unsigned types refuse
// any minus, even in "-0". Hexadecimal input is a bit pattern rather than a signed number: "80" is
// fine for I8 and gives the byte 0x80, although 128 is outside its decimal range. The hex flag
// changes nothing for floating-point types.
TEST(ParseXcpValue, GivesTheEcuBytesOrTheTypesMessage) {
    const std::string u8_error = "Expected U8 (0..255).";
    // The limits sit next to each other: 255 passes as U8 and 256 does not. Hex 12345 needs 17
    // bits and gets the width message for U16, while a value beyond 64 bits gets the general one.
    // Twenty hex digits still pass when the value is 1, so it is the value that counts, not the
    // length. For F32, 1e39 is too large and refused, 1e-45 becomes the smallest subnormal, and
    // 1e-50 becomes zero without an error.
    const std::vector<ParseCase> cases = {
        {XcpDataType::U8, "255", true, false, Bytes{0xFF}},
        {XcpDataType::U8, "256", true, false, u8_error},
        {XcpDataType::U8, "-0", true, false, u8_error},
        {XcpDataType::U8, "", true, false, u8_error},
        {XcpDataType::U8, "+", true, false, u8_error},
        {XcpDataType::U8, "0x10", true, false, u8_error},
        {XcpDataType::U8, "1 2", true, false, u8_error},
        {XcpDataType::U8, "+7", true, false, Bytes{0x07}},
        {XcpDataType::U8, "007", true, false, Bytes{0x07}},
        {XcpDataType::U8, " 42 ", true, false, Bytes{0x2A}},
        {XcpDataType::U8, "\u00A042\u3000", true, false, Bytes{0x2A}},
        {XcpDataType::I8, "-129", true, false, std::string("Expected I8 (-128..127).")},
        {XcpDataType::I8, "-128", true, false, Bytes{0x80}},
        {XcpDataType::I16, "-32768", true, false, Bytes{0x00, 0x80}},
        {XcpDataType::I16, "-32768", false, false, Bytes{0x80, 0x00}},
        {XcpDataType::I16, "32768", true, false, std::string("Expected I16.")},
        {XcpDataType::U32, "4294967296", true, false, std::string("Expected U32.")},
        {XcpDataType::U64, "18446744073709551615", true, false, Bytes(8, 0xFF)},
        {XcpDataType::U64, "18446744073709551616", true, false, std::string("Expected U64.")},
        {XcpDataType::I64, "-9223372036854775808", false, false, Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}},
        {XcpDataType::I64, "1.5", true, false, std::string("Expected I64.")},
        {XcpDataType::U16, "0x1234", true, true, Bytes{0x34, 0x12}},
        {XcpDataType::U16, "1234", true, true, Bytes{0x34, 0x12}},
        {XcpDataType::U16, "0X1234", true, true, Bytes{0x34, 0x12}},
        {XcpDataType::U16, "0x+1234", true, true, Bytes{0x34, 0x12}},
        {XcpDataType::U16, "0x1234", false, true, Bytes{0x12, 0x34}},
        {XcpDataType::U16, "0x", true, true, std::string("Expected U16 hexadecimal value.")},
        {XcpDataType::U16, "-1", true, true, std::string("Expected U16 hexadecimal value.")},
        {XcpDataType::U16, "+0x10", true, true, std::string("Expected U16 hexadecimal value.")},
        {XcpDataType::U16, "0x0x10", true, true, std::string("Expected U16 hexadecimal value.")},
        {XcpDataType::U16, "12345", true, true, std::string("Expected U16 hexadecimal value within 16 bits.")},
        {XcpDataType::I8, "80", true, true, Bytes{0x80}},
        {XcpDataType::U64, "FFFFFFFFFFFFFFFF", true, true, Bytes(8, 0xFF)},
        {XcpDataType::U64, "1FFFFFFFFFFFFFFFF", true, true, std::string("Expected U64 hexadecimal value.")},
        {XcpDataType::U64, "00000000000000000001", true, true, Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
        {XcpDataType::F32, "1.5", true, true, Bytes{0x00, 0x00, 0xC0, 0x3F}},
        {XcpDataType::F32, "1.5", false, false, Bytes{0x3F, 0xC0, 0x00, 0x00}},
        {XcpDataType::F32, ".5", true, false, Bytes{0x00, 0x00, 0x00, 0x3F}},
        {XcpDataType::F32, "5.", true, false, Bytes{0x00, 0x00, 0xA0, 0x40}},
        {XcpDataType::F32, "+2E0", true, false, Bytes{0x00, 0x00, 0x00, 0x40}},
        {XcpDataType::F32, "0x1p3", true, false, std::string("Expected a finite F32 value.")},
        {XcpDataType::F32, "1e", true, false, std::string("Expected a finite F32 value.")},
        {XcpDataType::F32, ".", true, false, std::string("Expected a finite F32 value.")},
        {XcpDataType::F32, "NaN", true, false, std::string("F32 must be finite (NaN and infinity are not allowed).")},
        {XcpDataType::F32, "-inf", true, false, std::string("F32 must be finite (NaN and infinity are not allowed).")},
        {XcpDataType::F32, "Infinity", true, false, std::string("F32 must be finite (NaN and infinity are not allowed).")},
        {XcpDataType::F32, "1e39", true, false, std::string("F32 must be finite (NaN and infinity are not allowed).")},
        {XcpDataType::F32, "1e-45", true, false, Bytes{0x01, 0x00, 0x00, 0x00}},
        {XcpDataType::F32, "1e-50", true, false, Bytes{0x00, 0x00, 0x00, 0x00}},
        {XcpDataType::F64, "1e309", true, false, std::string("F64 must be finite (NaN and infinity are not allowed).")},
        {XcpDataType::F64, "abc", true, false, std::string("Expected a finite F64 value.")},
        {XcpDataType::F64, "-2", true, false, Bytes{0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {XcpDataType::Bytes, "1", true, false, std::string("Raw byte array editing is not available yet.")},
        {XcpDataType::Bytes, "1", false, true, std::string("Raw byte array editing is not available yet.")},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(fmt::format("{} '{}' le={} hex={}", xcp_data_type_name(c.type), c.text, c.little_endian, c.hex));
        const auto result = parse_xcp_value(c.type, c.text, c.little_endian, c.hex);
        if (const auto* bytes = std::get_if<Bytes>(&c.expected)) {
            // Has to be an ASSERT: the next line dereferences the result, which holds no bytes
            // after an error.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *bytes);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(ParseXcpValue, RoundsF32DirectlyFromTheDecimalText) {
    // Through double this text rounds twice and lands one unit higher.
    const auto bytes = parse_xcp_value(XcpDataType::F32, "1.00000005960464477539062500001", true, false);
    // The text lies just above 1 + 2^-24, the midpoint between 1 and the next F32, 1 + 2^-23, so
    // rounding once gives the upper neighbour. A double cannot hold the final digits: it would
    // keep the exact midpoint, and the tie would then go to the even neighbour, 1.
    ASSERT_TRUE(bytes.has_value());
    const auto value = decode_xcp_value(XcpDataType::F32, *bytes, true);
    // F32 values decode to double, which holds every float exactly, so plain equality is enough.
    EXPECT_EQ(std::get<double>(*value), static_cast<double>(1.00000011920928955078125f));
}

// Too few bytes are an error that names both counts, while surplus bytes are ignored: U16 reads 34
// 12 99 as 0x1234.
TEST(DecodeXcpValue, ReadsEveryTypeInEitherOrder) {
    using Value = SampleValue;
    struct Case {
        XcpDataType type;
        Bytes bytes;
        bool little_endian;
        std::variant<Value, std::string> expected;
    };
    // The comparison covers the kind of value as well as its number: unsigned types give uint64,
    // signed ones int64, floating-point ones double. Signed types must be sign-extended from their
    // own width: FF 7F in big-endian order is 0xFF7F, which as I16 is -129.
    const std::vector<Case> cases = {
        {XcpDataType::U32, {1, 2, 3}, true, std::string("Expected 4 bytes, received 3.")},
        {XcpDataType::U16, {0x34, 0x12, 0x99}, true, Value(std::uint64_t{0x1234})},
        {XcpDataType::U16, {0x12, 0x34}, false, Value(std::uint64_t{0x1234})},
        {XcpDataType::I8, {0xFF}, true, Value(std::int64_t{-1})},
        {XcpDataType::I16, {0xFF, 0x7F}, false, Value(std::int64_t{-129})},
        {XcpDataType::I32, {0, 0, 0, 0x80}, true, Value(std::int64_t{INT32_MIN})},
        {XcpDataType::I64, Bytes(8, 0xFF), true, Value(std::int64_t{-1})},
        {XcpDataType::U64, Bytes(8, 0xFF), false, Value(std::uint64_t{UINT64_MAX})},
        {XcpDataType::F32, {0x00, 0x00, 0xC0, 0x3F}, true, Value(1.5)},
        {XcpDataType::F64, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, false, Value(1.5)},
        {XcpDataType::Bytes, {1}, true, std::string("Raw byte arrays are not graphable.")},
        {XcpDataType::U8, {}, true, std::string("Expected 1 bytes, received 0.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(xcp_data_type_name(c.type));
        const auto result = decode_xcp_value(c.type, c.bytes, c.little_endian);
        if (const auto* value = std::get_if<Value>(&c.expected)) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *value);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
        }
    }
}

TEST(DecodeXcpValue, ReadsBackWhatParseWrote) {
    for (const bool little_endian : {true, false}) {
        // The texts are already in the form fmt prints, with no plus sign or leading zeros, and
        // -0.25 is exact in binary. Otherwise the comparison of strings at the end would fail on a
        // correct round trip.
        for (const auto& [type, text] : std::vector<std::pair<XcpDataType, std::string>>{
                 {XcpDataType::I8, "-5"}, {XcpDataType::U16, "65535"}, {XcpDataType::I32, "-100000"},
                 {XcpDataType::U64, "12345678901234"}, {XcpDataType::F64, "-0.25"}}) {
            const auto bytes = parse_xcp_value(type, text, little_endian, false);
            ASSERT_TRUE(bytes.has_value());
            const auto value = decode_xcp_value(type, *bytes, little_endian);
            ASSERT_TRUE(value.has_value());
            const std::string shown = std::visit([](auto v) { return fmt::format("{}", v); }, *value);
            EXPECT_EQ(shown, text);
        }
    }
}

// The name is trimmed, and a blank one is replaced by the channel number. The cycle is added in
// brackets unless it is zero, its unit is unknown, or the name already states it, whatever the
// case or spacing.
TEST(FormatDaqEventLabel, NamesTheChannelAndItsCycleOnce) {
    struct Case {
        std::string name;
        std::uint16_t channel;
        std::uint8_t cycle;
        std::uint8_t unit;
        std::string expected;
    };
    // The unit selects a step that the cycle multiplies: 1 in unit 7 is 10 ms, which "Task 10 ms"
    // already says, and 3 in unit 12 is 300 ps. The largest cycle, 255 in unit 5, gives 25500 us,
    // a product that no longer fits the cycle's own 8 bits.
    const std::vector<Case> cases = {
        {"", 3, 0, 6, "Event 3"},
        {"   ", 4, 0, 6, "Event 4"},
        {"Fast", 0, 10, 6, "Fast (10 ms)"},
        {"task 10MS", 0, 10, 6, "task 10MS"},
        {"Task 10 ms", 0, 1, 7, "Task 10 ms"},
        {"", 2, 1, 8, "Event 2 (100 ms)"},
        {"  Slow  ", 1, 1, 9, "Slow (1 s)"},
        {"x", 1, 5, 13, "x"},
        {"x", 1, 5, 16, "x (5 ns)"},
        {"x", 1, 3, 12, "x (300 ps)"},
        {"x", 1, 255, 5, "x (25500 us)"},
    };
    for (const auto& c : cases) {
        XcpDaqEventInfo event;
        event.name = c.name;
        event.channel = c.channel;
        event.time_cycle = c.cycle;
        event.time_unit = c.unit;
        // The cast prints the unit as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(format_daq_event_label(event), c.expected) << c.name << " " << int(c.unit);
    }
}

}  // namespace
}  // namespace narvo
