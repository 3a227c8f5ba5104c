#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// The ten kinds of dock tab; the numeric values are the stored codes.
enum class TabKind : std::uint8_t {
    LogView = 0,
    Transmit = 1,
    Playback = 2,
    Script = 3,
    AppBuilder = 4,
    AiAssistant = 5,
    SignalView = 6,
    SignalGraph = 7,
    Console = 8,
    Calibration = 9,
};

inline constexpr std::array<TabKind, 10> kAllTabKinds = {
    TabKind::LogView,    TabKind::Transmit,    TabKind::Playback,    TabKind::Script,  TabKind::AppBuilder,
    TabKind::AiAssistant, TabKind::SignalView, TabKind::SignalGraph, TabKind::Console, TabKind::Calibration,
};

// Highest instance number the window hands out for one kind.
inline constexpr std::uint64_t kMaxTabInstances = 8;

// One dock tab: a kind and its instance number (1..8 for tabs the window opens;
// stored layouts may hold any number).
struct TabId {
    TabKind kind = TabKind::LogView;
    std::uint64_t instance = 1;

    friend auto operator<=>(const TabId&, const TabId&) = default;
};

// "LogView", "Transmit", ... "Calibration".
std::string_view tab_kind_name(TabKind kind);
// The kind whose name is exactly `name`, or none.
std::optional<TabKind> tab_kind_from_name(std::string_view name);
// The name used in the instance-limit message ("Log Monitor", "AppBuilder", ...).
std::string_view tab_kind_display_name(TabKind kind);

// Stored text of a tab: kind name, "(", instance in decimal, ")".
std::string format_tab_id(const TabId& tab);
// Reads a stored tab text; never fails (unknown kinds read as LogView,
// unreadable instance numbers as 1, "Statistics" as SignalGraph).
TabId parse_tab_id(std::string_view text);

// The tab's title, e.g. "📜 Log Monitor (1)". A Log Monitor shows the bus
// protocol while measuring: "📜 Log Monitor (1) [CAN-FD]".
std::string tab_title(const TabId& tab, bool measuring, bool protocol_is_fd);

}  // namespace narvo
