/*
 * Checks the conversion between CAN frames and SLCAN text in both directions, and the choice of
 * the commands that set bit rates and bit timings. The helpers build a frame's payload and the
 * matching hexadecimal text separately, so the expected strings do not come from the code under
 * test. The tests then walk tables of cases and compare the results with literal commands, field
 * values or error texts. They use no port or thread and share no state, so their order does not
 * matter.
 */
#include "hardware/slcan/protocol.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace narvo {
namespace {

// Bytes 1, 2, 3 and so on, empty for n = 0. Starting at 1 keeps data apart from the zeros used as
// padding; the lengths used here end at 64, so the values do not wrap.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

// Neither the id nor the length is checked or masked here, so cases can pass ids that are too wide
// and classic frames that are too long.
CanFrame frame_of(std::uint32_t id, std::size_t length, bool extended, bool fd, bool brs) {
    CanFrame f = new_can_frame(id, counting(length), 1);
    f.is_extended = extended;
    f.is_fd = fd;
    f.is_brs = brs;
    return f;
}

// The text of counting(n) filled up with zero bytes to `padded` bytes: hex_of(2, 3) is "010200".
// `padded` must be at least n, or data is cut off.
std::string hex_of(std::size_t n, std::size_t padded) {
    std::string out;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < padded; ++i) {
        const std::uint8_t b = i < n ? static_cast<std::uint8_t>(i + 1) : 0;
        // High half first, in capitals: the tenth byte, 10, becomes "0A".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

TEST(SlcanTransmit, CommandsFollowTheFrameKind) {
    struct Case {
        CanFrame frame;
        std::string command;
    };
    CanFrame remote_std = frame_of(0x123, 0, false, false, false);
    remote_std.is_remote = true;
    remote_std.dlc = 8;
    // Copied once the remote flag is set, so the flag carries over; the length of 8 is then
    // replaced by 3.
    CanFrame remote_ext = remote_std;
    remote_ext.id = 0x1ABCDE;
    remote_ext.is_extended = true;
    remote_ext.dlc = 3;
    // Capital letters mark extended ids, written with eight digits where standard ones have three.
    // The split literal reads as T, id 00000123, length 1, byte 01. The id 0xFFFFFFFF is cut to 29
    // bits and gives 1FFFFFFF.
    const Case cases[] = {
        {frame_of(0x123, 2, false, false, false), "t12320102"},
        {frame_of(0x123, 8, false, false, false), "t1238" + hex_of(8, 8)},
        {frame_of(0xFFFF123, 0, false, false, false), "t1230"},  // standard ids are masked to 11 bits
        {frame_of(0x123, 1, true, false, false), "T0000012310" "1"},
        {frame_of(0xFFFFFFFF, 0, true, false, false), "T1FFFFFFF0"},
        {frame_of(0x123, 12, true, true, true), "B000001239" + hex_of(12, 12)},
        {frame_of(0x123, 12, true, true, false), "D000001239" + hex_of(12, 12)},
        {frame_of(0x123, 3, false, true, true), "b1233" + hex_of(3, 3)},
        {frame_of(0x123, 64, false, true, false), "d123F" + hex_of(64, 64)},
        // A 10-byte payload is sent with code 9 (12 bytes), padded with zeros.
        {frame_of(0x123, 10, false, true, false), "d1239" + hex_of(10, 12)},
        {frame_of(0x123, 33, false, true, false), "d123E" + hex_of(33, 48)},
        {frame_of(0x123, 49, false, true, false), "d123F" + hex_of(49, 64)},
        {frame_of(0x123, 40, false, true, false), "d123E" + hex_of(40, 48)},
        // A classic frame with more than 8 bytes is sent with the FD letters.
        {frame_of(0x123, 16, false, false, false), "d123A" + hex_of(16, 16)},
        {remote_std, "r1238"},
        {remote_ext, "R001ABCDE3"},
    };
    for (const auto& c : cases) EXPECT_EQ(slcan_transmit_command(c.frame), c.command);
}

TEST(SlcanTransmit, LengthCodesRoundUpToTheNextFdLength) {
    const std::pair<std::size_t, char> cases[] = {{0, '0'},  {8, '8'},  {9, '9'},  {12, '9'}, {13, 'A'},
                                                  {16, 'A'}, {20, 'B'}, {24, 'C'}, {25, 'D'}, {32, 'D'},
                                                  {33, 'E'}, {48, 'E'}, {49, 'F'}, {64, 'F'}};
    for (const auto& [length, code] : cases) {
        EXPECT_EQ(slcan_code_for_length(length), code) << length;
        // Decoding the code must give room for the whole payload: 13 bytes get 'A', which stands
        // for 16.
        EXPECT_GE(*slcan_length_of_code(code), length);
    }
    EXPECT_EQ(slcan_length_of_code('c'), 24);
    EXPECT_FALSE(slcan_length_of_code('G'));
}

TEST(SlcanDecode, FrameLines) {
    struct Case {
        std::string line;
        std::uint32_t id;
        std::size_t length;
        // The order matters, since the rows below fill these four flags by position.
        bool extended, remote, fd, brs;
    };
    // `length` is in bytes, not the code: "d123a" stands for 16. In "t+120" the id field is "+12",
    // read as a signed number, hence 0x12. The last row keeps 12 bytes although its letter is that
    // of a classic frame.
    const Case cases[] = {
        {"t1230", 0x123, 0, false, false, false, false},
        {"t12320102", 0x123, 2, false, false, false, false},
        {"t12320102ABCD", 0x123, 2, false, false, false, false},  // trailing time stamp ignored
        {"tFFF0", 0xFFF, 0, false, false, false, false},            // not masked
        {"T1FFFFFFF1aa", 0x1FFFFFFF, 1, true, false, false, false},
        {"TFFFFFFFF0", 0xFFFFFFFF, 0, true, false, false, false},
        {"t+120", 0x12, 0, false, false, false, false},
        {"r1238", 0x123, 8, false, true, false, false},
        {"R000001239", 0x123, 8, true, true, false, false},  // 12 capped at 8
        {"d123a" + std::string(32, '0'), 0x123, 16, false, false, true, false},
        {"B000001239" + std::string(24, 'f'), 0x123, 12, true, false, true, true},
        {"t1239" + std::string(24, '1'), 0x123, 12, false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto frame = decode_slcan_line(c.line);
        ASSERT_TRUE(frame) << c.line;
        EXPECT_EQ(frame->id, c.id) << c.line;
        EXPECT_EQ(frame->dlc, c.length) << c.line;
        EXPECT_EQ(frame->is_extended, c.extended) << c.line;
        EXPECT_EQ(frame->is_remote, c.remote) << c.line;
        EXPECT_EQ(frame->is_fd, c.fd) << c.line;
        EXPECT_EQ(frame->is_brs, c.brs) << c.line;
        EXPECT_TRUE(frame->is_rx);
        EXPECT_FALSE(frame->is_error);
        EXPECT_EQ(frame->bus, 1u);
        EXPECT_EQ(frame->count, 1u);
    }
    const auto data = decode_slcan_line("t12320102");
    EXPECT_EQ(data->data_hex(), "01 02");
    // A remote line carries no data, yet the decoded frame holds as many zero bytes as its length
    // says.
    EXPECT_EQ(decode_slcan_line("r1238")->data_hex(), "00 00 00 00 00 00 00 00");
}

TEST(SlcanDecode, InvalidLines) {
    // Each line breaks one rule: "t123" lacks the length, "t1232010" has three digits where two
    // bytes need four, "d1239" announces 12 bytes and brings two, and "T1234567" is one id digit
    // short. A sign is no excuse for a bad digit, as in "t+G10".
    for (const std::string line : {"z", "Z", "t12", "t123", "tXY10", "t123G", "t1232010", "t12320x02",
                                   "d1239" "0000", "T1234567", "x1230", "t+G10", "t+0"}) {
        EXPECT_FALSE(decode_slcan_line(line)) << line;
    }
}

// The adapter's own bit-rate commands: one for each rate it knows, none for any other.
TEST(SlcanTiming, StandardRatesHaveTheirOwnCommands) {
    const std::pair<std::uint32_t, std::optional<std::string_view>> nominal[] = {
        {125000, "S4"}, {250000, "S5"}, {500000, "S6"}, {1000000, "S8"}, {800000, std::nullopt}, {100000, std::nullopt}};
    for (const auto& [bitrate, command] : nominal) EXPECT_EQ(slcan_standard_nominal_command(bitrate), command) << bitrate;
    // The two tables are separate: 1000000 is "S8" as a nominal rate but "Y1" as a data rate.
    const std::pair<std::uint32_t, std::optional<std::string_view>> data[] = {
        {1000000, "Y1"}, {2000000, "Y2"}, {3000000, "Y3"}, {4000000, "Y4"}, {5000000, "Y5"}, {8000000, std::nullopt}};
    for (const auto& [bitrate, command] : data) EXPECT_EQ(slcan_standard_data_command(bitrate), command) << bitrate;
}

TEST(SlcanTiming, CustomCommandsAreCheckedAgainstTheAdapterClock) {
    struct Case {
        char letter;
        std::uint32_t bitrate;
        CanBitTimingConfig timing;
        bool data;
        std::string result;  // command or error
    };
    // Both accepted rows fit a 60 MHz clock: 60,000,000 / (1 × (1 + 95 + 24)) is 500,000, and
    // 60,000,000 / (2 × (1 + 11 + 3)) is 2,000,000. The row 7, 13, 2 gives about 535,714 and is
    // refused. Limits are checked before the rate: 1, 95, 1 misses both, and the error names the
    // limits.
    const Case cases[] = {
        {'S', 500000, {true, 1, 95, 24, 1}, false, "S015F18"},
        {'Y', 2000000, {true, 2, 11, 3, 1}, true, "Y020B03"},
        {'S', 500000, {true, 1, 95, 1, 1}, false, "S timing is outside WeAct USB2CANFD limits."},
        {'S', 500000, {true, 1, 1, 24, 1}, false, "S timing is outside WeAct USB2CANFD limits."},
        {'Y', 2000000, {true, 33, 1, 1, 1}, true, "Y timing is outside WeAct USB2CANFD limits."},
        {'Y', 2000000, {true, 1, 1, 1, 1}, true, "Y timing does not produce the selected bitrate 2000000."},
        {'S', 500000, {true, 7, 13, 2, 1}, false, "S timing does not produce the selected bitrate 500000."},
        {'S', 250000, {true, 1, 95, 24, 1}, false, "S timing does not produce the selected bitrate 250000."},
    };
    for (const auto& c : cases) {
        const auto result = slcan_timing_command(c.letter, c.bitrate, c.timing, c.data);
        if (result) {
            ASSERT_TRUE(*result);
            EXPECT_EQ(**result, c.result);
        } else {
            EXPECT_EQ(result.error(), c.result);
        }
    }
    // With custom timing switched off nothing is checked, neither the zeros nor the unsupported
    // rate. The result is a success without a command, which is different from an error.
    const auto disabled = slcan_timing_command('S', 800000, CanBitTimingConfig{false, 0, 0, 0, 0}, false);
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(*disabled);
}

}  // namespace
}  // namespace narvo
