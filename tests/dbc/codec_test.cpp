/*
 * Checks how decode_signal turns payload bits into a physical value and how encode_signal writes a
 * value back, for both byte orders, for signed, unsigned and float types, and for payloads from
 * empty to 64 bytes. Small builders make the signals, and tables of cases feed them to the codec.
 * The worked examples fix the bit layout with values found by hand, since a round trip alone would
 * miss an error made the same way in both directions. The round trips then show that the two
 * functions agree and leave neighbouring bits alone. Further tests cover rounding, saturation,
 * refusals, short payloads, the bit range and multiplexing.
 */
#include "dbc/codec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace narvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The physical value is raw × factor + offset, so with the defaults a case states the raw value
// itself. The fixed name "Sig" appears in the error texts expected further down.
Signal make_signal(std::uint64_t start, std::uint64_t size, ByteOrder order, ValueType type, double factor = 1.0,
                   double offset = 0.0) {
    Signal s;
    s.name = "Sig";
    s.start_bit = start;
    s.signal_size = size;
    s.byte_order = order;
    s.value_type = type;
    s.factor = factor;
    s.offset = offset;
    return s;
}

// Start bits count as byte × 8 + bit, with bit 0 the least significant of its byte. For little
// endian (Intel) the start bit is the signal's lowest bit and the signal grows upwards. For big
// endian (Motorola) it is the highest bit, and the signal runs down to bit 0 and on from bit 7 of
// the next byte.
constexpr auto LE = ByteOrder::LittleEndian;
constexpr auto BE = ByteOrder::BigEndian;
constexpr auto S = ValueType::Signed;
constexpr auto U = ValueType::Unsigned;

// All sixteen nibbles differ, so a read that is off by a nibble or a byte gives a wrong value
// rather than a lucky match.
const Bytes kPattern = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

struct DecodeCase {
    const char* what;
    Signal signal;
    Bytes payload;
    double expected;
};

TEST(SignalCodec, DecodesTheWorkedExamples) {
    // In the first case the bits from bit 7 on are 0x12 and then 0x3, so raw is 0x123 = 291, and
    // 291 × 0.1 − 10 = 19.1. Intel at bit 4 takes the 1 of 0x12 as its low nibble and 0x34 above
    // it: 0x341 = 833. The signed Motorola case takes five bits of 0x56 and seven of 0x78, giving
    // 0xB3C = 2876, and 2876 − 4096 = −1220. Bits past the payload read as 0, so a signal wholly
    // outside it decodes to its offset.
    const DecodeCase cases[] = {
        {"Motorola 12 bits scaled", make_signal(7, 12, BE, U, 0.1, -10), kPattern, 19.1},
        {"Intel 12 bits at bit 4", make_signal(4, 12, LE, U), kPattern, 833},
        {"Motorola signed crossing bytes", make_signal(20, 12, BE, S), kPattern, -1220},
        {"signed byte", make_signal(0, 8, LE, S), {0xF6}, -10},
        {"bits beyond a short payload read 0", make_signal(8, 16, LE, U), {0x01, 0x02}, 2},
        {"Motorola continues at bit 7 of the next byte", make_signal(8, 4, BE, U), {0x00, 0x01, 0xE0}, 15},
        {"signed 0x80", make_signal(0, 8, LE, S), {0x80}, -128},
        {"64-bit signed all ones", make_signal(0, 64, LE, S), Bytes(8, 0xFF), -1},
        {"64-bit signed FE FF..", make_signal(0, 64, LE, S), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        {"64-bit unsigned all ones", make_signal(0, 64, LE, U), Bytes(8, 0xFF), 18446744073709551615.0},
        {"64-bit Motorola", make_signal(7, 64, BE, U), kPattern, static_cast<double>(0x123456789ABCDEF0ULL)},
        {"size 0 decodes to the offset", make_signal(0, 0, LE, U, 2, 7.5), kPattern, 7.5},
        {"start beyond the payload", make_signal(64, 8, LE, U, 1, 3), kPattern, 3},
        {"Motorola signal running off the payload end", make_signal(7, 16, BE, U), {0xAB}, 0xAB00},
        {"FD payload, Intel at byte 60", make_signal(483, 13, LE, U), [] {
             // Start bit 483 is 60 × 8 + 3, so the signal takes the top five bits of byte 60 and
             // all eight of byte 61. Thirteen ones make 8191.
             Bytes b(64, 0);
             b[60] = 0b1111'1000;
             b[61] = 0xFF;
             return b;
         }(), 8191},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(decode_signal(c.payload, c.signal), c.expected) << c.what;
    }
}

TEST(SignalCodec, DecodesAsMultiplyThenAddWithoutFusing) {
    // 291 × 0.1 rounds to 29.1 exactly-as-double before −10 is added.
    const Signal s = make_signal(7, 12, BE, U, 0.1, -10);
    const double expected = static_cast<double>(291) * 0.1;
    // Compared exactly, because EXPECT_DOUBLE_EQ accepts a few units in the last place and would
    // hide the difference between rounding twice and a fused multiply-add that rounds once.
    EXPECT_EQ(decode_signal(kPattern, s), expected + -10.0);
}

// payload_length is in bytes. The value has to be one the signal can hold, or the trip can't
// return it: 123.45 with factor 0.01 and offset −40 is raw 16345, which fits 16 bits.
struct RoundTripCase {
    const char* what;
    Signal signal;
    std::size_t payload_length;
    double value;
};

// The value type stays Signed, but the extended type decides how the bits are read when the size
// matches it.
Signal float_signal(std::uint64_t start, std::uint64_t size, ByteOrder order, SignalExtendedValueType type,
                    double factor = 1.0, double offset = 0.0) {
    Signal s = make_signal(start, size, order, ValueType::Signed, factor, offset);
    s.extended_value_type = type;
    return s;
}

TEST(SignalCodec, EncodeThenDecodeGivesTheValueBack) {
    // The 64-bit values are chosen to fit a double, which holds 53 significant bits:
    // 18446744073709549568 is 2^64 − 2048, the largest double below 2^64. The float32 values, such
    // as 3.5 and −0.15625, are exact in 32 bits. The scaled one stores (10 − 1) / 2 = 4.5.
    const RoundTripCase cases[] = {
        {"Intel odd start crossing bytes", make_signal(3, 11, LE, U), 8, 1537},
        {"Intel signed negative", make_signal(13, 9, LE, S), 8, -200},
        {"Intel signed positive max", make_signal(13, 9, LE, S), 8, 255},
        {"Motorola odd start crossing bytes", make_signal(5, 13, BE, U), 8, 6001},
        {"Motorola signed across three bytes", make_signal(18, 17, BE, S, 0.5, 100), 8, -4000.5},
        {"Motorola starting at bit 0 of a byte", make_signal(8, 4, BE, U), 8, 11},
        {"one bit", make_signal(63, 1, LE, U), 8, 1},
        {"one bit Motorola", make_signal(56, 1, BE, U), 8, 1},
        {"scale and offset", make_signal(16, 16, LE, U, 0.01, -40), 8, 123.45},
        {"negative factor", make_signal(0, 8, LE, S, -2, 0), 8, 64},
        {"64-bit signed Intel", make_signal(0, 64, LE, S), 8, -1234567890123.0},
        {"64-bit signed minimum", make_signal(0, 64, LE, S), 8, -9223372036854775808.0},
        {"64-bit unsigned above 2^63", make_signal(0, 64, LE, U), 8, 18446744073709549568.0},
        {"64-bit Motorola", make_signal(7, 64, BE, U), 8, 81985529216486895.0},
        {"Intel 64 bits at an odd start in an FD payload", make_signal(5, 64, LE, S), 12, -987654321.0},
        {"Motorola 64 bits at an odd start in an FD payload", make_signal(3, 64, BE, U), 12, 4611686018427387904.0},
        {"FD payload, far Intel signal", make_signal(500, 12, LE, U), 64, 4000},
        {"FD payload, far Motorola signal", make_signal(497, 10, BE, S), 64, -300},
        {"float32 Intel", float_signal(0, 32, LE, SignalExtendedValueType::IEEEfloat32Bit), 8, 3.5},
        {"float32 Motorola odd start", float_signal(13, 32, BE, SignalExtendedValueType::IEEEfloat32Bit), 8, -0.15625},
        {"float32 scaled", float_signal(32, 32, LE, SignalExtendedValueType::IEEEfloat32Bit, 2, 1), 8, 10.0},
        {"float64 Intel", float_signal(0, 64, LE, SignalExtendedValueType::IEEEdouble64bit), 8, 2.718281828459045},
        {"float64 Motorola in an FD payload", float_signal(71, 64, BE, SignalExtendedValueType::IEEEdouble64bit), 16,
         -1e300},
    };
    for (const auto& c : cases) {
        // Zeros show bits that should be set but are not, ones show old bits that were not
        // cleared, and the mixed pattern catches bits that get swapped.
        for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
            Bytes payload(c.payload_length, fill);
            const Bytes before = payload;
            ASSERT_TRUE(encode_signal(payload, c.signal, c.value).has_value()) << c.what;
            EXPECT_DOUBLE_EQ(decode_signal(payload, c.signal), c.value) << c.what << " fill " << int(fill);
            // Writing the fill's own value back restores the payload: no other bit moved.
            // (A 64-bit raw value does not always survive the trip through a double.)
            if (c.signal.signal_size > 53) continue;
            Bytes restored = payload;
            // With the 0xFF fill a float32 signal decodes to a NaN, so here the bits of that NaN
            // also have to survive the way through a double and back.
            ASSERT_TRUE(encode_signal(restored, c.signal, decode_signal(before, c.signal)).has_value());
            EXPECT_EQ(restored, before) << c.what << " fill " << int(fill);
        }
    }
}

TEST(SignalCodec, EncodesTheWorkedExamples) {
    Bytes payload(8, 0);
    const Signal motorola = make_signal(7, 12, BE, U, 0.1, -10);
    ASSERT_TRUE(encode_signal(payload, motorola, 19.1).has_value());
    // (19.1 + 10) / 0.1 gives raw 291 = 0x123, whose twelve bits fill byte 0 and the upper half of
    // byte 1.
    EXPECT_EQ(payload, (Bytes{0x12, 0x30, 0, 0, 0, 0, 0, 0}));

    // The pattern already holds raw 0x123 at this place, so writing it must change nothing, not
    // even the 4 in the lower half of byte 1.
    Bytes pattern = kPattern;
    ASSERT_TRUE(encode_signal(pattern, motorola, 19.1).has_value());
    EXPECT_EQ(pattern, kPattern);

    Bytes one(1, 0);
    ASSERT_TRUE(encode_signal(one, make_signal(0, 8, LE, S), -10).has_value());
    EXPECT_EQ(one, Bytes{0xF6});
}

TEST(SignalCodec, RoundsHalvesAwayFromZero) {
    Bytes payload(1, 0);
    // 2.5 becomes 3, where rounding to even would give 2. Likewise −2.5 becomes −3, stored as
    // 0xFD.
    ASSERT_TRUE(encode_signal(payload, make_signal(0, 8, LE, U), 2.5).has_value());
    EXPECT_EQ(payload[0], 3);
    ASSERT_TRUE(encode_signal(payload, make_signal(0, 8, LE, S), -2.5).has_value());
    EXPECT_EQ(payload[0], 0xFD);
    // The sign is judged after rounding: −0.4 rounds to zero and is accepted for an unsigned
    // signal, while −1 is refused further down. The byte still holds 0xFD, so the 0 must really be
    // written.
    ASSERT_TRUE(encode_signal(payload, make_signal(0, 8, LE, U), -0.4).has_value());
    EXPECT_EQ(payload[0], 0);
}

TEST(SignalCodec, SaturatesValuesOutsideTheRawRange) {
    struct Case {
        const char* what;
        Signal signal;
        double value;
        Bytes expected;
    };
    // A value too large or too small takes the nearest end of the raw range: 200 becomes 127
    // (0x7F) and −200 becomes −128 (0x80) in eight signed bits. Infinity fills twelve bits,
    // leaving the top half of the second byte at 0. NaN has no nearest end and becomes 0.
    const Case cases[] = {
        {"300 into unsigned 8 bits", make_signal(0, 8, LE, U), 300, {0xFF, 0x00}},
        {"1e30 into unsigned 8 bits", make_signal(0, 8, LE, U), 1e30, {0xFF, 0x00}},
        {"200 into signed 8 bits", make_signal(0, 8, LE, S), 200, {0x7F, 0x00}},
        {"-200 into signed 8 bits", make_signal(0, 8, LE, S), -200, {0x80, 0x00}},
        {"1e30 into signed 64 bits", make_signal(0, 16, LE, S), 1e30, {0xFF, 0x7F}},
        {"inf into unsigned 12 bits", make_signal(0, 12, LE, U), INFINITY, {0xFF, 0x0F}},
        {"NaN gives 0", make_signal(0, 8, LE, U), NAN, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes payload(2, 0);
        ASSERT_TRUE(encode_signal(payload, c.signal, c.value).has_value()) << c.what;
        EXPECT_EQ(payload, c.expected) << c.what;
    }
    Bytes wide(8, 0);
    ASSERT_TRUE(encode_signal(wide, make_signal(0, 64, LE, U), 1e30).has_value());
    EXPECT_EQ(wide, Bytes(8, 0xFF));
    // The buffer still holds all ones from the line before, so the seven zero bytes show that the
    // old bits are cleared. The minimum, −2^63, has just its top bit set, which little endian puts
    // in the last byte.
    ASSERT_TRUE(encode_signal(wide, make_signal(0, 64, LE, S), -1e30).has_value());
    EXPECT_EQ(wide, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
}

TEST(SignalCodec, RefusesWhatItCannotEncodeAndLeavesThePayload) {
    struct Case {
        Signal signal;
        double value;
        const char* error;
    };
    // Encoding divides by the factor, so a zero factor is refused, and −0.0 compares equal to
    // zero. It is refused even where value and offset are both 5. A size of 0 can be decoded, to
    // the offset, but not encoded. A negative raw value in an unsigned signal is an error and is
    // not saturated to 0.
    const Case cases[] = {
        {make_signal(0, 0, LE, U), 1, "Unsupported signal size: 0"},
        {make_signal(0, 65, LE, U), 1, "Unsupported signal size: 65"},
        {make_signal(0, 8, LE, U, 0.0, 5), 5, "Signal Sig has zero factor"},
        {make_signal(0, 8, LE, U, -0.0, 0), 1, "Signal Sig has zero factor"},
        {make_signal(0, 8, LE, U), -1, "Signal Sig raw value is negative"},
    };
    for (const auto& c : cases) {
        Bytes payload = kPattern;
        const auto result = encode_signal(payload, c.signal, c.value);
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error(), c.error);
        // A refusal must come before the first bit is written, so a caller can go on using the
        // payload.
        EXPECT_EQ(payload, kPattern) << c.error;
    }
}

// Bits that fall outside the payload are dropped without an error, even when the payload is empty,
// so success doesn't mean the whole value was stored. Intel from bit 4 reaches the upper half of
// the byte, and Motorola from bit 3 the lower half.
TEST(SignalCodec, WritesOnlyTheBitsInsideAShortPayload) {
    Bytes payload = {0x00};
    ASSERT_TRUE(encode_signal(payload, make_signal(4, 12, LE, U), 0xFFF).has_value());
    EXPECT_EQ(payload, Bytes{0xF0});
    Bytes motorola = {0x00};
    ASSERT_TRUE(encode_signal(motorola, make_signal(3, 12, BE, U), 0xFFF).has_value());
    EXPECT_EQ(motorola, Bytes{0x0F});
    Bytes empty;
    EXPECT_TRUE(encode_signal(empty, make_signal(0, 8, LE, U), 5).has_value());
}

// The bit range is where the codec writes: an all-ones value written into a
// zero payload sets exactly the bits from the lowest to the highest (with the
// gaps a Motorola signal leaves), and no bit outside them.
TEST(SignalCodec, BitRangeIsWhereTheCodecWrites) {
    // An Intel range is start to start + size − 1, as in 12 + 16 − 1 = 27. A Motorola signal that
    // crosses into another byte reaches down to bit 0 of its first byte and touches bit 7 of its
    // last, so 7|12 spans 0 to 15 although bits 8 to 11 belong to others.
    const struct {
        Signal signal;
        std::uint64_t lowest;
        std::uint64_t highest;
    } cases[] = {
        {make_signal(0, 8, LE, U), 0, 7},
        {make_signal(5, 1, LE, U), 5, 5},
        {make_signal(12, 16, LE, U), 12, 27},
        {make_signal(3, 64, LE, U), 3, 66},
        {make_signal(7, 12, BE, U), 0, 15},   // bits 7..0, then 15..12
        {make_signal(5, 3, BE, U), 3, 5},     // inside one byte
        {make_signal(3, 12, BE, U), 0, 15},   // bits 3..0, then 15..8
        {make_signal(39, 64, BE, U), 32, 95},  // bits 39..32, then seven whole bytes
        {make_signal(2, 64, BE, U), 0, 71},   // bits 2..0, seven whole bytes, then 71..67
    };
    for (const auto& c : cases) {
        const SignalBitRange range = signal_bit_range(c.signal);
        EXPECT_EQ(range.lowest_bit(), c.lowest) << c.signal.start_bit << "|" << c.signal.signal_size;
        EXPECT_EQ(range.highest_bit(), c.highest) << c.signal.start_bit << "|" << c.signal.signal_size;
        // Sixteen bytes hold the highest bit of the table, 95. In a shorter payload the codec
        // would drop bits and the count below would fall short.
        Bytes payload(16, 0);
        ASSERT_TRUE(encode_signal(payload, c.signal, std::ldexp(1.0, 64)).has_value());  // saturates to all ones
        std::uint64_t set_bits = 0;
        for (std::uint64_t bit = 0; bit < payload.size() * 8; ++bit) {
            if (((payload[bit / 8] >> (bit % 8)) & 1) == 0) continue;
            ++set_bits;
            EXPECT_GE(bit, c.lowest);
            EXPECT_LE(bit, c.highest);
        }
        // The count together with the bounds shows that the signal's bits all lie inside the
        // range. The two checks after it show that the range is tight, with both of its ends in
        // use.
        EXPECT_EQ(set_bits, std::min<std::uint64_t>(c.signal.signal_size, 64));
        EXPECT_EQ((payload[c.lowest / 8] >> (c.lowest % 8)) & 1, 1);
        EXPECT_EQ((payload[c.highest / 8] >> (c.highest % 8)) & 1, 1);
    }
    // A size-0 signal occupies its start bit alone; one beyond 64 bits, the 64 the codec reads.
    for (const ByteOrder order : {LE, BE}) {
        const SignalBitRange empty = signal_bit_range(make_signal(13, 0, order, U));
        EXPECT_EQ(empty.lowest_bit(), 13U);
        EXPECT_EQ(empty.highest_bit(), 13U);
    }
    EXPECT_EQ(signal_bit_range(make_signal(0, 80, LE, U)).highest_bit(), 63U);
}

TEST(SignalCodec, MultiplexedSignalsFollowTheirMultiplexor) {
    Message message;
    // The selector says which page the shared bytes hold. Page0 and Page3 both lie in bytes 1 and
    // 2, one Intel and one Motorola, so at most one of them has a meaning at a time. The last
    // signal sets no indicator and counts as active whatever the selector holds.
    Signal selector = make_signal(0, 4, LE, U);
    selector.name = "Mux";
    selector.multiplexer_indicator = {MultiplexerKind::Multiplexor, 0};
    Signal page0 = make_signal(8, 16, LE, S, 0.5, 0);
    page0.name = "Page0";
    page0.multiplexer_indicator = {MultiplexerKind::MultiplexedSignal, 0};
    Signal page3 = make_signal(15, 16, BE, U, 1, 0);
    page3.name = "Page3";
    page3.multiplexer_indicator = {MultiplexerKind::MultiplexedSignal, 3};
    Signal always = make_signal(60, 4, LE, U);
    message.signals = {selector, page0, page3, always};

    Bytes payload(8, 0);
    // encode_signal gets no message, so it can't set or check the selector. The caller has to
    // write the selector along with the page.
    ASSERT_TRUE(encode_signal(payload, selector, 3).has_value());
    ASSERT_TRUE(encode_signal(payload, page3, 40000).has_value());
    ASSERT_TRUE(encode_signal(payload, always, 9).has_value());
    EXPECT_TRUE(multiplexed_signal_active(payload, message, selector));
    EXPECT_FALSE(multiplexed_signal_active(payload, message, page0));
    EXPECT_TRUE(multiplexed_signal_active(payload, message, page3));
    EXPECT_TRUE(multiplexed_signal_active(payload, message, always));
    EXPECT_EQ(decode_signal(payload, selector), 3);
    EXPECT_EQ(decode_signal(payload, page3), 40000);
    EXPECT_EQ(decode_signal(payload, always), 9);

    // Switching the selector changes which page is active but leaves the shared bytes as they
    // were, so Page0 is written afterwards: −123.5 / 0.5 is raw −247.
    ASSERT_TRUE(encode_signal(payload, selector, 0).has_value());
    ASSERT_TRUE(encode_signal(payload, page0, -123.5).has_value());
    EXPECT_TRUE(multiplexed_signal_active(payload, message, page0));
    EXPECT_FALSE(multiplexed_signal_active(payload, message, page3));
    EXPECT_EQ(decode_signal(payload, page0), -123.5);
}

TEST(SignalCodec, FloatTypeNeedsTheMatchingSize) {
    // A float type on a signal of another size decodes as an integer.
    Signal odd = float_signal(0, 16, LE, SignalExtendedValueType::IEEEfloat32Bit);
    // float_signal makes signed signals. The integer reading uses the plain value type, little
    // endian here, so 0x34 0x12 is 0x1234.
    odd.value_type = ValueType::Unsigned;
    EXPECT_EQ(decode_signal(Bytes{0x34, 0x12}, odd), 0x1234);
    const Signal f32 = float_signal(0, 32, LE, SignalExtendedValueType::IEEEfloat32Bit);
    // The bytes are 0x3F800000 in little endian, the float32 pattern of 1.0. The next line holds
    // 0x7FC00000, a NaN, which has to come out as a NaN and not as a number.
    EXPECT_FLOAT_EQ(static_cast<float>(decode_signal(Bytes{0x00, 0x00, 0x80, 0x3F}, f32)), 1.0F);
    EXPECT_TRUE(std::isnan(decode_signal(Bytes{0x00, 0x00, 0xC0, 0x7F}, f32)));
}

}  // namespace
}  // namespace narvo
