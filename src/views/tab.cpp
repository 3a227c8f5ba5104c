#include "views/tab.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace narvo {
namespace {

struct KindTexts {
    std::string_view name;
    std::string_view title;  // with "{}" for the instance
    std::string_view display;
};

constexpr std::array<KindTexts, 10> kKindTexts = {{
    {"LogView", "📜 Log Monitor ({})", "Log Monitor"},
    {"Transmit", "📨 Transmit ({})", "Transmit"},
    {"Playback", "🔁 Log Stream ({})", "Log Stream"},
    {"Script", "🔧 Script ({})", "Script"},
    {"AppBuilder", "📤 App Builder ({})", "AppBuilder"},
    {"AiAssistant", "⭐ AI Assistant ({})", "AI Assistant"},
    {"SignalView", "🌲 Signal Tree ({})", "Signal Tree"},
    {"SignalGraph", "📈 Signal Graph ({})", "Signal Graph"},
    {"Console", "🖥 Console ({})", "Console"},
    {"Calibration", "🎯 Calibration ({})", "Calibration"},
}};

const KindTexts& texts_of(TabKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// An optional "+" then one or more ASCII digits, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view tab_kind_name(TabKind kind) { return texts_of(kind).name; }

std::optional<TabKind> tab_kind_from_name(std::string_view name) {
    for (TabKind kind : kAllTabKinds) {
        if (texts_of(kind).name == name) return kind;
    }
    return std::nullopt;
}

std::string_view tab_kind_display_name(TabKind kind) { return texts_of(kind).display; }

std::string format_tab_id(const TabId& tab) {
    return fmt::format("{}({})", tab_kind_name(tab.kind), tab.instance);
}

TabId parse_tab_id(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.find(')');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        if (const auto instance = parse_unsigned_decimal(text.substr(open + 1, close - open - 1))) {
            return TabId{tab_kind_from_name(text.substr(0, open)).value_or(TabKind::LogView), *instance};
        }
    }
    if (text == "Statistics") return TabId{TabKind::SignalGraph, 1};
    return TabId{tab_kind_from_name(text).value_or(TabKind::LogView), 1};
}

std::string tab_title(const TabId& tab, bool measuring, bool protocol_is_fd) {
    if (tab.kind == TabKind::LogView && measuring) {
        return fmt::format("📜 Log Monitor ({}) [{}]", tab.instance, protocol_is_fd ? "CAN-FD" : "CAN");
    }
    return fmt::format(fmt::runtime(texts_of(tab.kind).title), tab.instance);
}

}  // namespace narvo
