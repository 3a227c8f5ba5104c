// Signal statistics: the one codec, the one multiplexing rule, min / max / last.

#include "series/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dbc/frame_forms_dbc.hpp"

namespace narvo {
namespace {

// PageA and PageB share byte 1 of message 512 (0x200), so only the selector in byte 0 tells which
// of them a frame holds. Lonely has a multiplex value, but its message declares no multiplexor.
// The SIG_VALTYPE_ line makes the 32 bits of Value an IEEE float; without it they would read as a
// signed integer.
constexpr const char* kStatisticsDbc = R"(VERSION ""

BU_: ECU

BO_ 256 Plain: 8 ECU
 SG_ Speed : 0|16@1+ (0.5,0) [0|0] "" ECU
 SG_ Mode : 16|8@1+ (1,0) [0|0] "" ECU

BO_ 512 Muxed: 8 ECU
 SG_ Selector M : 0|8@1+ (1,0) [0|0] "" ECU
 SG_ PageA m0 : 8|8@1+ (1,0) [0|0] "" ECU
 SG_ PageB m3 : 8|8@1+ (1,0) [0|0] "" ECU
 SG_ Always : 16|8@1+ (1,0) [0|0] "" ECU

BO_ 768 Orphans: 8 ECU
 SG_ Lonely m1 : 0|8@1+ (1,0) [0|0] "" ECU
 SG_ Kept : 8|8@1+ (1,0) [0|0] "" ECU

BO_ 1024 Floats: 8 ECU
 SG_ Value : 0|32@1- (1,0) [0|0] "" ECU

SIG_VALTYPE_ 1024 Value : 1;
)";

// Puts one parsed database, held by a shared pointer, under each bus listed, so the buses differ
// only in the frames they receive. A bus left out has no entry, and its frames cannot be decoded.
DbcDatabaseMap databases_on(std::initializer_list<BusNumber> buses) {
    auto parsed = parse_dbc_text(kStatisticsDbc);
    EXPECT_TRUE(parsed.has_value());
    auto database = std::make_shared<const DbcDatabase>(std::move(*parsed), "test.dbc", kStatisticsDbc);
    DbcDatabaseMap map;
    for (const auto bus : buses) map[bus] = database;
    return map;
}

CanFrame bus_frame(std::uint32_t bus, std::uint32_t id, std::vector<std::uint8_t> data) { return new_can_frame(id, data, bus); }

TEST(SignalStatistics, MinMaxLastPerBusAndSignalInKeyOrder) {
    const auto databases = databases_on({1, 2});
    const std::vector<CanFrame> frames = {
        bus_frame(2, 0x100, {10, 0, 7}), bus_frame(1, 0x100, {5, 0, 1}), bus_frame(1, 0x100, {2, 0, 1}),
        bus_frame(1, 0x100, {9, 0, 1}),  bus_frame(3, 0x100, {1, 0, 1}),  // bus 3 has no DBC
        bus_frame(1, 0x999, {1}),                                     // not in the DBC
    };
    // Speed on bus 1 has the raw values 5, 2 and 9 at factor 0.5, so 2.5, 1.0 and 4.5: the minimum
    // comes from the middle frame, and the last value is also the maximum.
    const SignalStatsMap stats = compute_signal_stats(frames, databases);
    std::vector<SignalStatsKey> keys;
    for (const auto& [key, range] : stats) keys.push_back(key);
    // The order is part of the check: bus, then message id, then signal name, although a bus 2
    // frame comes first in the list.
    const std::vector<SignalStatsKey> expected_keys = {{1, 0x100, "Mode"}, {1, 0x100, "Speed"}, {2, 0x100, "Mode"}, {2, 0x100, "Speed"}};
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(stats.at({1, 0x100, "Speed"}), (SignalRange{1.0, 4.5, 4.5}));
    EXPECT_EQ(stats.at({2, 0x100, "Speed"}), (SignalRange{5.0, 5.0, 5.0}));
    EXPECT_EQ(stats.at({2, 0x100, "Mode"}), (SignalRange{7.0, 7.0, 7.0}));
}

TEST(SignalStatistics, MultiplexedSignalsOnlyUnderTheirSwitchValue) {
    const auto databases = databases_on({1});
    const std::vector<CanFrame> frames = {
        bus_frame(1, 0x200, {3, 40, 1}),  // selects PageB
        bus_frame(1, 0x200, {3, 50, 2}),
        bus_frame(1, 0x300, {7, 8}),      // no multiplexor: Lonely never counts
    };
    const SignalStatsMap stats = compute_signal_stats(frames, databases);
    // Selector value 3 gives byte 1 to PageB in both frames. PageA must have no entry at all,
    // since a zero range would look like a decoded value.
    EXPECT_FALSE(stats.contains({1, 0x200, "PageA"}));
    EXPECT_EQ(stats.at({1, 0x200, "PageB"}), (SignalRange{40.0, 50.0, 50.0}));
    EXPECT_EQ(stats.at({1, 0x200, "Selector"}), (SignalRange{3.0, 3.0, 3.0}));
    EXPECT_EQ(stats.at({1, 0x200, "Always"}), (SignalRange{1.0, 2.0, 2.0}));
    EXPECT_FALSE(stats.contains({1, 0x300, "Lonely"}));
    EXPECT_TRUE(stats.contains({1, 0x300, "Kept"}));
}

TEST(SignalStatistics, NanNeverMovesABoundInfinityDoes) {
    const auto databases = databases_on({1});
    const auto float_frame = [](float value) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        return bus_frame(1, 0x400, {bytes[0], bytes[1], bytes[2], bytes[3]});
    };
    const std::vector<CanFrame> frames = {float_frame(2.0f), float_frame(std::numeric_limits<float>::quiet_NaN()),
                                          float_frame(-std::numeric_limits<float>::infinity()), float_frame(5.0f)};
    // The NaN is passed over, while -infinity becomes the minimum and 5 the maximum. A finite
    // value follows the NaN, so this does not show what the last value is when a NaN ends the
    // list.
    const SignalRange range = compute_signal_stats(frames, databases).at({1, 0x400, "Value"});
    EXPECT_TRUE(std::isinf(range.min) && range.min < 0);
    EXPECT_EQ(range.max, 5.0);
    EXPECT_EQ(range.last, 5.0);
}

// A standard and an extended frame of one identifier are two messages, whichever
// comes first; extended multiplexing decides which signals count.
TEST(SignalStatistics, FramesCountUnderTheirOwnFormatAndTheExtendedMultiplexing) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    for (const bool extended_first : {false, true}) {
        std::vector<CanFrame> frames;
        SignalStatsMap expected;
        auto cases = test_support::frame_forms_cases();
        if (extended_first) std::swap(cases[0], cases[1]);
        for (const auto& c : cases) {
            frames.push_back(test_support::frame_forms_frame(c));
            for (const auto& [name, value] : c.signals) {
                // An existing entry is left alone by try_emplace, so a signal's first value seeds
                // its range and the next line widens it. The last value depends on the order of
                // the cases, so the expectation is built after the swap.
                auto [entry, inserted] = expected.try_emplace(SignalStatsKey{1, c.id, name}, SignalRange{value, value, value});
                entry->second = {std::min(entry->second.min, value), std::max(entry->second.max, value), value};
            }
        }
        // Comparing whole maps also catches a signal that should not have been counted.
        EXPECT_EQ(compute_signal_stats(frames, databases), expected) << "extended first: " << extended_first;
    }
}

TEST(SignalStatistics, NoDatabasesNoStatistics) {
    const std::vector<CanFrame> frames = {bus_frame(1, 0x100, {1, 2, 3})};
    EXPECT_TRUE(compute_signal_stats(frames, {}).empty());
}

}  // namespace
}  // namespace narvo
