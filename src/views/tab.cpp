/*
 * Looks up the names of each tab kind in one constant table and converts tab ids to and from text.
 * format_tab_id writes the stored name and the instance, and parse_tab_id reads that back, falling
 * back to a Log Monitor instead of failing. Stored names serve as identifiers, while tab_title
 * uses the icon and the visible name.
 */
#include "views/tab.hpp"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace narvo {
namespace {

struct TabKindRow {
    TabKind kind;
    TabKindNames names;
};

// Each row: kind, stored name, icon, name, name in messages; in the order of the stored codes.
constexpr std::array<TabKindRow, kTabKindCount> kTabKindRows = {{
    {TabKind::LogMonitor, {"LogView", "📜", "Log Monitor", "Log Monitor"}},
    {TabKind::Transmit, {"Transmit", "📨", "Transmit", "Transmit"}},
    {TabKind::LogStream, {"Playback", "🔁", "Log Stream", "Log Stream"}},
    {TabKind::Script, {"Script", "🔧", "Script", "Script"}},
    {TabKind::AppBuilder, {"AppBuilder", "📤", "App Builder", "AppBuilder"}},
    {TabKind::AiAssistant, {"AiAssistant", "⭐", "AI Assistant", "AI Assistant"}},
    {TabKind::SignalTree, {"SignalView", "🌲", "Signal Tree", "Signal Tree"}},
    {TabKind::SignalGraph, {"SignalGraph", "📈", "Signal Graph", "Signal Graph"}},
    {TabKind::Console, {"Console", "🖥", "Console", "Console"}},
    {TabKind::Calibration, {"Calibration", "🎯", "Calibration", "Calibration"}},
}};

// Checked at compile time because tab_kind_names uses the kind's code as an index; a row out of
// order would give a tab another kind's names.
constexpr bool rows_in_code_order() {
    for (std::size_t code = 0; code < kTabKindRows.size(); ++code) {
        if (static_cast<std::size_t>(kTabKindRows[code].kind) != code) return false;
    }
    return true;
}
static_assert(rows_in_code_order(), "the table holds each kind at its stored code");

// An optional "+" then one or more ASCII digits, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    // from_chars does not accept a leading "+", so it is removed here: "+7" gives 7, while "+" and
    // "++7" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches overflow: 18446744073709551616, one past the 64-bit maximum, gives nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

const TabKindNames& tab_kind_names(TabKind kind) { return kTabKindRows[static_cast<std::size_t>(kind)].names; }

std::string_view tab_kind_name(TabKind kind) { return tab_kind_names(kind).stored_name; }

// Matches the stored name exactly, including case: "LogView" is found, the visible "Log Monitor"
// is not.
std::optional<TabKind> tab_kind_from_name(std::string_view name) {
    for (const TabKindRow& row : kTabKindRows) {
        if (row.names.stored_name == name) return row.kind;
    }
    return std::nullopt;
}

std::string_view tab_kind_display_name(TabKind kind) { return tab_kind_names(kind).display_name; }

std::string format_tab_id(const TabId& tab) {
    return fmt::format("{}({})", tab_kind_name(tab.kind), tab.instance);
}

TabId parse_tab_id(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        if (const auto instance = parse_unsigned_decimal(text.substr(open + 1, close - open - 1))) {
            // An unknown name keeps its number, so "Foo(3)" becomes Log Monitor 3. Text after the
            // first ")" is ignored.
            return TabId{tab_kind_from_name(text.substr(0, open)).value_or(TabKind::LogMonitor), *instance};
        }
    }
    if (text == "Statistics") return TabId{TabKind::SignalGraph, 1};
    // Takes a bare name as instance 1. A bad number also ends here: "Script(x)" is no stored name
    // as a whole, so it becomes Log Monitor 1.
    return TabId{tab_kind_from_name(text).value_or(TabKind::LogMonitor), 1};
}

std::string tab_title(const TabId& tab, bool measuring, bool protocol_is_fd) {
    const TabKindNames& kind = tab_kind_names(tab.kind);
    // Only a measuring Log Monitor shows the protocol, as in "Log Monitor (1) [CAN-FD]"; otherwise
    // `protocol_is_fd` has no effect.
    if (tab.kind == TabKind::LogMonitor && measuring) {
        return fmt::format("{} {} ({}) [{}]", kind.icon, kind.name, tab.instance, protocol_is_fd ? "CAN-FD" : "CAN");
    }
    return fmt::format("{} {} ({})", kind.icon, kind.name, tab.instance);
}

}  // namespace narvo
