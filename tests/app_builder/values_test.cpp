// Reading values in an app: snapshots decode as the DBC decoder does, bindings
// find the newest frame of their message, texts become numbers only when whole.

#include "app_builder/values.hpp"

#include "dbc/codec.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace narvo {
namespace {

// The value a binding with `snapshot` and no DBC reads from a frame with `payload`.
GuiResult<double> snapshot_value(const GuiSignalSnapshot& snapshot, const std::vector<std::uint8_t>& payload) {
    return decode_gui_binding_from_frame(new_can_frame(0x100, payload, 1), {},
                                         GuiWidgetBinding{1, 0x100, std::nullopt, snapshot});
}

TEST(GuiAppValues, SnapshotsDecodeAsTheDbcDecoder) {
    const std::vector<std::uint8_t> payload{0x9C, 0xF1, 0x37, 0x80, 0x5A, 0xFF, 0x01, 0xC3};
    int compared = 0;
    for (const ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
        for (const ValueType type : {ValueType::Unsigned, ValueType::Signed}) {
            for (std::uint64_t length = 1; length <= 64; ++length) {
                for (std::uint64_t start = 0; start < 64; start += 5) {
                    Signal signal;
                    signal.name = "s";
                    signal.start_bit = start;
                    signal.signal_size = length;
                    signal.byte_order = order;
                    signal.value_type = type;
                    signal.factor = 0.5;
                    signal.offset = -3.0;
                    const GuiSignalSnapshot snapshot{"s", start, length,
                                                     order == ByteOrder::LittleEndian ? GuiByteOrder::LittleEndian : GuiByteOrder::BigEndian,
                                                     type == ValueType::Signed ? GuiValueType::Signed : GuiValueType::Unsigned,
                                                     0.5, -3.0, ""};
                    EXPECT_EQ(snapshot_value(snapshot, payload), decode_signal(payload, signal))
                        << "start " << start << " length " << length << " order " << int(order) << " type " << int(type);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 500);
}

TEST(GuiAppValues, SnapshotEdgeCases) {
    const std::vector<std::uint8_t> ff{0xFF};
    GuiSignalSnapshot byte{"b", 0, 8, GuiByteOrder::LittleEndian, GuiValueType::Signed, 2.0, 1.0, ""};
    EXPECT_EQ(snapshot_value(byte, ff), -1.0);
    byte.value_type = GuiValueType::Unsigned;
    EXPECT_EQ(snapshot_value(byte, ff), 511.0);
    const GuiSignalSnapshot motorola{"m", 7, 16, GuiByteOrder::BigEndian, GuiValueType::Unsigned, 1.0, 0.0, ""};
    EXPECT_EQ(snapshot_value(motorola, {0x12, 0x34}), 0x1234);
    const GuiSignalSnapshot beyond{"x", 12, 16, GuiByteOrder::LittleEndian, GuiValueType::Unsigned, 1.0, 0.0, ""};
    EXPECT_EQ(snapshot_value(beyond, {0x00, 0xF0}), 0xF);
    const std::uint64_t far = std::numeric_limits<std::uint64_t>::max() - 3;
    for (const GuiByteOrder order : {GuiByteOrder::LittleEndian, GuiByteOrder::BigEndian}) {
        EXPECT_EQ(snapshot_value(GuiSignalSnapshot{"f", far, 64, order, GuiValueType::Signed, 1.0, 0.0, ""}, ff), 0.0);
    }
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{"z", 0, 0, GuiByteOrder::LittleEndian, GuiValueType::Unsigned, 1.0, 5.0, ""}, ff), 0.0);
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{"w", 0, 65, GuiByteOrder::LittleEndian, GuiValueType::Unsigned, 1.0, 5.0, ""}, ff), 0.0);
    const std::vector<std::uint8_t> all(8, 0xFF);
    EXPECT_EQ(snapshot_value(GuiSignalSnapshot{"a", 0, 64, GuiByteOrder::LittleEndian, GuiValueType::Signed, 1.0, 0.0, ""}, all), -1.0);
}

TEST(GuiAppValues, BindingsResolveFromTheNewestFrameOfTheirMessage) {
    GuiLatestFrames frames;
    CanFrame older;
    older.bus = 1;
    older.id = 0x100;
    older.set_data(std::vector<std::uint8_t>{1});
    CanFrame newer = older;
    newer.set_data(std::vector<std::uint8_t>{9});
    frames.add(older);
    frames.add(newer);
    const DbcDatabaseMap dbcs;
    const GuiSignalSnapshot byte0{"b", 0, 8, GuiByteOrder::LittleEndian, GuiValueType::Unsigned, 1.0, 0.0, ""};
    EXPECT_EQ(resolve_gui_binding_value(frames, dbcs, GuiWidgetBinding{1, 0x100, std::nullopt, byte0}), 9.0);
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
        ASSERT_FALSE(value.has_value()) << message;
        EXPECT_EQ(value.error(), message);
    }
    // With a DBC on the bus: the message and then the signal must be in it.
    testing::TempDir folder;
    const DbcDatabaseMap loaded{{1, test::write_two_message_dbc(folder.path())}};
    CanFrame known = older;
    known.id = 0x64;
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
    const std::pair<const char*, std::optional<double>> parsed[] = {
        {"12", 12.0}, {"-1.5e2", -150.0}, {"+3", 3.0}, {".5", 0.5}, {"INF", INFINITY}, {"1e999", INFINITY},
        {" 12", std::nullopt}, {"12 ", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt},
    };
    for (const auto& [text, expected] : parsed) EXPECT_EQ(parse_gui_number(text), expected) << text;
    EXPECT_TRUE(std::isnan(*parse_gui_number("nan")));
    EXPECT_EQ(format_gui_number(2.0), "2");
    EXPECT_EQ(format_gui_number(2.5), "2.500");
    EXPECT_EQ(format_gui_number(1e20), "100000000000000000000");
    EXPECT_EQ(format_gui_number(-0.0004), "-0.000");
}

}  // namespace
}  // namespace narvo
