// The signal-detail popup of a frame row: the message of the frame's identifier
// and format, and only the signals that the frame's multiplexors select.

#include "views/log_monitor/signal_detail.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dbc/frame_forms_dbc.hpp"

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

}  // namespace
}  // namespace narvo
