#include "views/tab.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "views/tab_kinds.hpp"

namespace narvo {
namespace {

TEST(TabId, StoredTextReadsAsSpecifiedForOddInput) {
    struct Case {
        const char* text;
        TabKind kind;
        std::uint64_t instance;
    };
    const Case cases[] = {
        {"LogView(3)", TabKind::LogMonitor, 3},
        {"Script(+2)", TabKind::Script, 2},
        {"Console(12)", TabKind::Console, 12},
        {"Statistics", TabKind::SignalGraph, 1},
        {"Statistics(2)", TabKind::LogMonitor, 2},
        {"Signal(4)", TabKind::LogMonitor, 4},
        {"", TabKind::LogMonitor, 1},
        {"logview(1)", TabKind::LogMonitor, 1},
        {"Console()", TabKind::LogMonitor, 1},
        {"Console(-1)", TabKind::LogMonitor, 1},
        {"Console(+)", TabKind::LogMonitor, 1},
        {"Console(123456789012345678901)", TabKind::LogMonitor, 1},
        {"Transmit(2)(5)", TabKind::Transmit, 2},
        {"Calibration", TabKind::Calibration, 1},
        {"Console)3(", TabKind::LogMonitor, 1},
        {"SignalGraph(18446744073709551615)", TabKind::SignalGraph, 18446744073709551615ull},
    };
    for (const Case& c : cases) {
        const TabId id = parse_tab_id(c.text);
        EXPECT_EQ(id.kind, c.kind) << c.text;
        EXPECT_EQ(id.instance, c.instance) << c.text;
    }
}

TEST(TabId, EveryKindRoundTripsThroughItsText) {
    for (const TabKindInfo& info : tab_kinds()) {
        for (std::uint64_t instance : {1ull, 8ull, 40ull}) {
            const TabId id{info.kind, instance};
            EXPECT_EQ(parse_tab_id(format_tab_id(id)), id) << format_tab_id(id);
        }
    }
    EXPECT_EQ(format_tab_id({TabKind::AiAssistant, 7}), "AiAssistant(7)");
}

TEST(TabId, TitlesAndDisplayNames) {
    EXPECT_EQ(tab_title({TabKind::LogMonitor, 2}, false, true), "📜 Log Monitor (2)");
    EXPECT_EQ(tab_title({TabKind::LogMonitor, 2}, true, true), "📜 Log Monitor (2) [CAN-FD]");
    EXPECT_EQ(tab_title({TabKind::LogMonitor, 2}, true, false), "📜 Log Monitor (2) [CAN]");
    EXPECT_EQ(tab_title({TabKind::Transmit, 1}, true, false), "📨 Transmit (1)");
    EXPECT_EQ(tab_title({TabKind::Console, 4}, false, false), "🖥 Console (4)");
    const std::pair<TabKind, const char*> every_title[] = {
        {TabKind::LogMonitor, "📜 Log Monitor (3)"},   {TabKind::Transmit, "📨 Transmit (3)"},
        {TabKind::LogStream, "🔁 Log Stream (3)"},     {TabKind::Script, "🔧 Script (3)"},
        {TabKind::AppBuilder, "📤 App Builder (3)"},   {TabKind::AiAssistant, "⭐ AI Assistant (3)"},
        {TabKind::SignalTree, "🌲 Signal Tree (3)"},   {TabKind::SignalGraph, "📈 Signal Graph (3)"},
        {TabKind::Console, "🖥 Console (3)"},          {TabKind::Calibration, "🎯 Calibration (3)"},
    };
    for (const auto& [kind, title] : every_title) EXPECT_EQ(tab_title({kind, 3}, false, false), title);
    EXPECT_EQ(tab_kind_display_name(TabKind::AppBuilder), "AppBuilder");
    EXPECT_EQ(tab_kind_display_name(TabKind::SignalTree), "Signal Tree");
    EXPECT_FALSE(tab_kind_from_name("logview").has_value());
}

}  // namespace
}  // namespace narvo
