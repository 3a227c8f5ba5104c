#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// The kinds of dock tab, named for their folders in views/; the numeric
// values are the stored codes. Their names are in the table of views/tab.cpp,
// their menu places and project parts in the list of tab kinds
// (views/tab_kinds.hpp).
enum class TabKind : std::uint8_t {
    LogMonitor = 0,
    Transmit = 1,
    LogStream = 2,
    Script = 3,
    AppBuilder = 4,
    AiAssistant = 5,
    SignalTree = 6,
    SignalGraph = 7,
    Console = 8,
    Calibration = 9,
};
// How many kinds there are: one more than the highest stored code.
inline constexpr std::size_t kTabKindCount = 10;

// A kind's names, one row each in the table of views/tab.cpp.
struct TabKindNames {
    std::string_view stored_name;   // "LogView", "Transmit", ...: what layouts store
    std::string_view icon;          // before the name in the tab's title and on its View button
    std::string_view name;          // "Log Monitor", "App Builder", ...: the title's and the View button's
    std::string_view display_name;  // "Log Monitor", "AppBuilder", ...: the name messages use
};
const TabKindNames& tab_kind_names(TabKind kind);

// Highest instance number the window hands out for one kind.
inline constexpr std::uint64_t kMaxTabInstances = 8;

// One dock tab: a kind and its instance number (1..8 for tabs the window opens;
// stored layouts may hold any number).
struct TabId {
    TabKind kind = TabKind::LogMonitor;
    std::uint64_t instance = 1;

    friend auto operator<=>(const TabId&, const TabId&) = default;
};

// The stored name: "LogView", "Transmit", ... "Calibration".
std::string_view tab_kind_name(TabKind kind);
// The kind whose stored name is exactly `name`, or none.
std::optional<TabKind> tab_kind_from_name(std::string_view name);
// The name used in the instance-limit message ("Log Monitor", "AppBuilder", ...).
std::string_view tab_kind_display_name(TabKind kind);

// Stored text of a tab: kind name, "(", instance in decimal, ")".
std::string format_tab_id(const TabId& tab);
// Reads a stored tab text; never fails (unknown kinds read as a Log Monitor,
// unreadable instance numbers as 1, "Statistics" as a Signal Graph).
TabId parse_tab_id(std::string_view text);

// The tab's title, e.g. "📜 Log Monitor (1)". A Log Monitor shows the bus
// protocol while measuring: "📜 Log Monitor (1) [CAN-FD]".
std::string tab_title(const TabId& tab, bool measuring, bool protocol_is_fd);

}  // namespace narvo
