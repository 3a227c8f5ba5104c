// Reading values in an app: snapshots decode as the DBC decoder does, bindings
// find the newest frame of their message, texts become numbers only when whole.

#include "app_builder/values.hpp"

#include "dbc/codec.hpp"
#include "dbc/multiplexed_dbc.hpp"
#include "dbc/sample_dbc.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo {
namespace {

// The value a binding with `snapshot` and no DBC reads from a frame with `payload`.
GuiResult<double> snapshot_value(const GuiSignalSnapshot& snapshot, const std::vector<std::uint8_t>& payload) {
    // The DBC map is empty and the binding has no signal name, so the snapshot alone must supply
    // the layout. Bus 1 and ID 0x100 are the same in frame and binding.
    return decode_gui_binding_from_frame(new_can_frame(0x100, payload, 1), {},
                                         GuiWidgetBinding{1, 0x100, std::nullopt, snapshot});
}

// Sweeps 2 byte orders, 2 value types, 64 lengths and 13 start bits, 3328 layouts in all, and
// demands exact equality with decode_signal, without a tolerance. Many layouts run past the 64
// payload bits, such as start 60 with length 64, so both decoders must also agree on bits that are
// not there.
TEST(GuiAppValues, SnapshotsDecodeAsTheDbcDecoder) {
    const std::vector<std::uint8_t> payload{0x9C, 0xF1, 0x37, 0x80, 0x5A, 0xFF, 0x01, 0xC3};
    int compared = 0;
    for (const ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        for (const ValueType type : {ValueType::Unsigned, ValueType::Signed}) {
            for (std::uint64_t length = 1; length <= 64; ++length) {
                // A step of 5 shares no factor with 8, so the starts 0, 5, 10 to 60 still cover
                // all eight bit positions within a byte.
                for (std::uint64_t start = 0; start < 64; start += 5) {
                    Signal signal;
                    signal.name = "s";
                    signal.start_bit = start;
                    signal.signal_size = length;
                    signal.byte_order = order;
                    signal.value_type = type;
                    signal.factor = 0.5;
                    signal.offset = -3.0;
                    // The snapshot repeats the layout, factor and offset just given to the signal;
                    // a difference here would make the comparison meaningless.
                    const GuiSignalSnapshot snapshot{{start, length, order, type, 0.5, -3.0}, "s", ""};
                    EXPECT_EQ(snapshot_value(snapshot, payload), decode_signal(payload, signal))
                        << "start " << start << " length " << length << " order " << int(order) << " type " << int(type);
                    ++compared;
                }
            }
        }
    }
    // Guards the sweep itself: if a changed loop bound left few or no layouts, the test would
    // otherwise pass without comparing much.
    EXPECT_GT(compared, 500);
}

TEST(GuiAppValues, SnapshotEdgeCases) {
    const std::vector<std::uint8_t> ff{0xFF};
    // Signed 0xFF is -1, and -1 * 2 + 1 = -1. Read as unsigned below, the same byte is 255, and
    // 255 * 2 + 1 = 511.
    GuiSignalSnapshot byte{{0, 8, ByteOrder::LittleEndian, ValueType::Signed, 2.0, 1.0}, "b", ""};
    EXPECT_EQ(snapshot_value(byte, ff), -1.0);
    byte.value_type = ValueType::Unsigned;
    EXPECT_EQ(snapshot_value(byte, ff), 511.0);
    // In big-endian layouts the start bit is the most significant one: bit 7 is the top of byte 0,
    // and the signal runs on into byte 1, giving 0x1234.
    const GuiSignalSnapshot motorola{{7, 16, ByteOrder::BigEndian, ValueType::Unsigned, 1.0, 0.0}, "m", ""};
    EXPECT_EQ(snapshot_value(motorola, {0x12, 0x34}), 0x1234);
    // Bits 12 to 27 are asked of a 16-bit payload. The four that exist are the high half of 0xF0,
    // and the missing ones read as zero, which leaves 0xF.
    const GuiSignalSnapshot beyond{{12, 16, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, "x", ""};
    EXPECT_EQ(snapshot_value(beyond, {0x00, 0xF0}), 0xF);
    // The start is 2^64 - 4, so adding a bit index of 4 or more wraps round to small numbers.
    // Wrapped positions would land on the set bits of the payload; the expected 0 shows that they
    // must count as outside it.
    const std::uint64_t far = std::numeric_limits<std::uint64_t>::max() - 3;
    for (const ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        EXPECT_EQ(snapshot_value(GuiSignalSnapshot{{far, 64, order, ValueType::Signed, 1.0, 0.0}, "f", ""}, ff), 0.0);
    }
    // Lengths 0 and 65 lie just outside 1 to 64. The offset of 5 makes the rule visible: the
    // result is a plain 0, not 0 + 5.
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{{0, 0, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 5.0}, "z", ""}, ff), 0.0);
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{{0, 65, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 5.0}, "w", ""}, ff), 0.0);
    // Full width needs its own case, because shifting a 64-bit integer by 64 is undefined in C++,
    // so a mask or sign extension built that way would break here. All ones must read as -1.
    const std::vector<std::uint8_t> all(8, 0xFF);
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{{0, 64, ByteOrder::LittleEndian, ValueType::Signed, 1.0, 0.0}, "a", ""}, all), -1.0);
}

TEST(GuiAppValues, BindingsResolveFromTheNewestFrameOfTheirMessage) {
    GuiLatestFrames frames;
    CanFrame older;
    older.bus = 1;
    older.id = 0x100;
    older.set_data(std::vector<std::uint8_t>{1});
    CanFrame newer = older;
    newer.set_data(std::vector<std::uint8_t>{9});
    // Both frames have the same bus and ID, so the one added last must win: byte 0 reads 9, not 1.
    frames.add(older);
    frames.add(newer);
    const DbcDatabaseMap dbcs;
    const GuiSignalSnapshot byte0{{0, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, "b", ""};
    EXPECT_EQ(resolve_gui_binding_value(frames, dbcs, GuiWidgetBinding{1, 0x100, std::nullopt, byte0}), 9.0);
    // The cases follow the order of the checks: bus, message, frame, signal, DBC. Channel 2 has no
    // DBC either, yet the missing frame is what gets reported. Bus -1 is handled like any other
    // channel without frames.
    const std::pair<GuiWidgetBinding, const char*> failing[] = {
        {GuiWidgetBinding{std::nullopt, 0x100, "s", std::nullopt}, "signal bus is not selected"},
        {GuiWidgetBinding{1, std::nullopt, "s", std::nullopt}, "signal message is not selected"},
        {GuiWidgetBinding{2, 0x100, "s", std::nullopt}, "no frame for Ch 2 0x100"},
        {GuiWidgetBinding{-1, 0x100, "s", std::nullopt}, "no frame for Ch -1 0x100"},
        {GuiWidgetBinding{1, 0x100, std::nullopt, std::nullopt}, "signal is not selected"},
        {GuiWidgetBinding{1, 0x100, "s", std::nullopt}, "no DBC loaded for channel 1"},
    };
    for (const auto& [binding, message] : failing) {
        const auto value = resolve_gui_binding_value(frames, dbcs, binding);
        // ASSERT rather than EXPECT, so the test stops before error() is read from a result that
        // holds a value.
        ASSERT_FALSE(value.has_value()) << message;
        EXPECT_EQ(value.error(), message);
    }
    // With a DBC on the bus: the message and then the signal must be in it.
    testing::TempDir folder;
    const DbcDatabaseMap loaded{{1, test::write_two_message_dbc(folder.path())}};
    CanFrame known = older;
    known.id = 0x64;
    // The lookup needs a frame before it consults the DBC, so without this one the 0x64 bindings
    // below would fail with "no frame" instead.
    frames.add(known);
    const std::pair<GuiWidgetBinding, const char*> unknown[] = {
        {GuiWidgetBinding{1, 0x100, "s", std::nullopt}, "message 0x100 is not in DBC"},
        {GuiWidgetBinding{1, 0x64, "s", std::nullopt}, "signal s is not in DBC"},
    };
    for (const auto& [binding, message] : unknown) {
        const auto value = resolve_gui_binding_value(frames, loaded, binding);
        ASSERT_FALSE(value.has_value()) << message;
        EXPECT_EQ(value.error(), message);
    }
    EXPECT_TRUE(resolve_gui_binding_value(frames, loaded, GuiWidgetBinding{1, 0x64, "SignalNoBounds", std::nullopt}));
}

TEST(GuiAppValues, NumbersFromTextAndNumbersAsText) {
    // The whole text must be a number: blanks at either end, a second sign and a hex prefix are
    // refused. A value too large for a double, such as 1e999, becomes infinity and is not refused.
    const std::pair<const char*, std::optional<double>> parsed[] = {
        {"12", 12.0}, {"-1.5e2", -150.0}, {"+3", 3.0}, {".5", 0.5}, {"INF", INFINITY}, {"1e999", INFINITY},
        {" 12", std::nullopt}, {"12 ", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const auto& [text, expected] : parsed) EXPECT_EQ(parse_gui_number(text), expected) << text;
    // NaN differs from itself, so it cannot go in the table, which compares with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_gui_number("nan")));
    // Whole numbers print without decimals, others with three. 1e20 is beyond the range of a
    // 64-bit integer, so formatting by way of such an integer would fail here. -0.0004 rounds to
    // zero but keeps its sign.
    EXPECT_EQ(format_gui_number(2.0), "2");
    EXPECT_EQ(format_gui_number(2.5), "2.500");
    EXPECT_EQ(format_gui_number(1e20), "100000000000000000000");
    EXPECT_EQ(format_gui_number(-0.0004), "-0.000");
}

// Describes a value in byte 1 that is valid only while byte 0, the switch, lies in the range from
// mode to mode, that is, equals mode.
GuiSignalSnapshot branch_snapshot(std::string name, std::uint64_t mode) {
    GuiSignalSnapshot snapshot{{8, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, std::move(name), ""};
    snapshot.multiplexors = {GuiSnapshotSwitch{{0, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, {{mode, mode}}}};
    return snapshot;
}

// Two branches of one message interleaved, the Low branch sent once for every
// six High frames and several frames between refreshes: after each refresh
// both widgets show the newest value of their own branch, whichever branch the
// newest frame is of, whether the binding names a DBC signal, carries a
// snapshot the DBC still knows, one a revised DBC renamed, or no DBC at all.
TEST(GuiAppValues, EachMultiplexedWidgetShowsTheNewestValueOfItsOwnBranch) {
    const auto loaded = [](std::string_view text, const char* name) {
        return DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(test_support::database_from_text(text, name))}};
    };
    struct Case {
        const char* name;
        DbcDatabaseMap dbcs;
        GuiWidgetBinding low;
        GuiWidgetBinding high;
    };
    // A case without snapshots relies on the DBC to tell the branches apart. In the renamed case
    // the stored names no longer match, and in the last there is no DBC, so the snapshot's own
    // switch has to decide.
    const Case cases[] = {
        {"DBC signals", loaded(test_support::kMultiplexedDbc, "a.dbc"), {1, 0x321, "Low", std::nullopt}, {1, 0x321, "High", std::nullopt}},
        {"snapshots the DBC knows", loaded(test_support::kMultiplexedDbc, "b.dbc"), {1, 0x321, "Low", branch_snapshot("Low", 1)},
         {1, 0x321, "High", branch_snapshot("High", 2)}},
        {"snapshots a revised DBC renamed", loaded(test_support::kRenamedMultiplexedDbc, "c.dbc"), {1, 0x321, "Low", branch_snapshot("Low", 1)},
         {1, 0x321, "High", branch_snapshot("High", 2)}},
        {"snapshots without a DBC", {}, {1, 0x321, "Low", branch_snapshot("Low", 1)}, {1, 0x321, "High", branch_snapshot("High", 2)}},
    };
    for (const Case& c : cases) {
        std::vector<GuiWidget> widgets(2);
        widgets[0].id = 1;
        widgets[0].kind = GuiGauge{"Low", 0.0, 0.0, 255.0};
        widgets[0].binding = c.low;
        widgets[1].id = 2;
        widgets[1].kind = GuiMetric{"High", 0.0, ""};
        widgets[1].binding = c.high;
        GuiLatestFrames frames;
        // Both start at 0, the widgets' initial value. The first refresh comes after frame 3,
        // before any Low frame, and the Low gauge must then still show 0.
        double newest_low = 0.0;
        double newest_high = 0.0;
        int refreshes_after_a_high_frame = 0;
        // The counter doubles as the value sent, so each shown number tells which frame it came
        // from. It stays below 200 and fits in the payload byte.
        for (std::uint8_t sent = 1; sent < 200; ++sent) {
            const bool low = sent % 7 == 0;
            const std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(low ? 1 : 2), sent};
            frames.add(new_can_frame(0x321, payload, 1));
            (low ? newest_low : newest_high) = sent;
            // Refreshing after every third frame lets a Low frame be overtaken: frame 7 is Low, 8
            // and 9 are High, and the refresh after 9 must show 7 and 9. Keeping only the newest
            // frame per message would lose the 7.
            if (sent % 3 != 0) continue;
            refresh_gui_widget_values(frames, c.dbcs, widgets);
            ASSERT_EQ(std::get<GuiGauge>(widgets[0].kind).value, newest_low) << c.name << ", after frame " << int(sent);
            ASSERT_EQ(std::get<GuiMetric>(widgets[1].kind).value, newest_high) << c.name << ", after frame " << int(sent);
            refreshes_after_a_high_frame += low ? 0 : 1;
        }
        // Of the 66 refreshes, 9 follow a Low frame (multiples of 21) and 57 follow a High one, so
        // the bound holds only while the interleaving really puts High frames last.
        EXPECT_GT(refreshes_after_a_high_frame, 40) << c.name << ": the Low value was read past newer High frames";
    }
}

// A bound Progress shows where its transformed value (v * scale + offset) lies between range_min and
// range_max, clamped to 0..1; a range no wider than 2^-52 shows 0.
TEST(GuiAppValues, AProgressShowsItsTransformedValueAsAFractionOfItsRange) {
    struct Case {
        GuiValueTransform transform;
        std::uint8_t raw;
        float fraction;
    };
    // Each transform lists scale, offset, range_min and range_max. In the last case, dividing 1 by
    // the tiny width would clamp to 1, so the expected 0 can only come from the rule for narrow
    // ranges.
    const Case cases[] = {
        {{2.0, 10.0, 20.0, 220.0}, 45, 0.4F},   // 100: 80 of 200
        {{2.0, 10.0, 20.0, 220.0}, 4, 0.0F},    // 18, below the range
        {{2.0, 10.0, 20.0, 220.0}, 200, 1.0F},  // 410, beyond it
        {{1.0, 0.0, 0.0, 100.0}, 50, 0.5F},
        {{1.0, 0.0, 0.0, 0x1p-52}, 1, 0.0F},
    };
    for (const Case& c : cases) {
        std::vector<GuiWidget> widgets(1);
        widgets[0].id = 1;
        // The starting 0.25 matches none of the expected fractions, so a refresh that left the
        // widget untouched would fail every case.
        widgets[0].kind = GuiProgress{"p", 0.25F};
        widgets[0].value_transform = c.transform;
        // The binding has a name and a snapshot, but the refresh gets an empty DBC map, so the raw
        // byte is read through the snapshot, unscaled, before the transform applies.
        widgets[0].binding = {1, 0x10, "s", GuiSignalSnapshot{{0, 8, ByteOrder::LittleEndian, ValueType::Unsigned, 1.0, 0.0}, "s", ""}};
        GuiLatestFrames frames;
        frames.add(new_can_frame(0x10, std::vector<std::uint8_t>{c.raw}, 1));
        refresh_gui_widget_values(frames, {}, widgets);
        EXPECT_FLOAT_EQ(std::get<GuiProgress>(widgets[0].kind).value, c.fraction)
            << int(c.raw) << " in " << c.transform.range_min << ".." << c.transform.range_max;
    }
}

}  // namespace
}  // namespace narvo
