// The signal-detail popup of a frame row: the message of the frame's identifier
// and format, and only the signals that the frame's multiplexors select.

#include "views/log_monitor/signal_detail.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

TEST(LogMonitorSignalDetail, ListsTheSignalsOfTheFramesOwnMessageThatItCarries) {
    const auto database = test_support::frame_forms_database();
    for (const auto& c : test_support::frame_forms_cases()) {
        const std::string what = fmt::format("0x{:X} {}", c.id, c.extended ? "extended" : "standard");
        const SignalDetail detail = signal_detail_of(test_support::frame_forms_frame(c, 2), database.get(), {});
        if (c.message.empty()) {
            EXPECT_EQ(detail.title, fmt::format("Bus 2    0x{:X}", c.id)) << what;
            EXPECT_EQ(detail.note, "No DBC message found for this frame.") << what;
            EXPECT_TRUE(detail.rows.empty()) << what;
            continue;
        }
        EXPECT_EQ(detail.title, fmt::format("Bus 2    {} (0x{:X})", c.message, c.id)) << what;
        std::vector<std::pair<std::string, std::string>> shown;
        for (const SignalDetailRow& row : detail.rows) shown.emplace_back(row.name, row.value);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& [name, value] : c.signals) expected.emplace_back(name, fmt::format("{}", value));
        EXPECT_EQ(shown, expected) << what;
    }
}

// The popup's value texts: a whole number within a millionth is written whole,
// anything else with three decimals, and a value the value table names gets
// that name; its unit keeps printable ASCII (and Hangul) only.
TEST(LogMonitorSignalDetail, ValueTextsAndUnitsAsThePopupWritesThem) {
    const DbcDatabase database = test_support::database_from_text(R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 256 Drive: 8 ECU
 SG_ Gear : 0|8@1+ (1,0) [0|0] "" ECU
 SG_ Level : 8|8@1+ (0.5,0) [0|0] "" ECU

VAL_ 256 Gear 1 "Park" 2 "Drive" ;
)");
    const Message* message = database.message_by_id(256);
    ASSERT_NE(message, nullptr);
    const Signal& gear = message->signals[0];
    const Signal& level = message->signals[1];
    const struct {
        const Signal& signal;
        double value;
        std::string text;
    } values[] = {
        {level, 2.0000004, "2"}, {level, 2.5, "2.500"}, {level, -1.25, "-1.250"}, {gear, 2.0, "2 (Drive)"}, {gear, 3.0, "3"},
    };
    for (const auto& c : values) EXPECT_EQ(signal_value_text(database, 256, c.signal, c.value), c.text) << c.value;
    const std::pair<std::string, std::string> units[] = {
        {"\u00b0C", "C"}, {"km/h", "km/h"}, {" rpm ", "rpm"}, {"de\uFFFDg", ""},
    };
    for (const auto& [unit, shown] : units) EXPECT_EQ(sanitize_detail_text(unit), shown) << unit;
}

}  // namespace
}  // namespace narvo
