#include "app_builder/binding_search.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace narvo {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

std::optional<std::uint32_t> parse_digits(std::string_view text, unsigned base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f') digit = static_cast<unsigned>(lower(c) - 'a' + 10);
        else return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Whether `text` (already lower case) contains `query`.
bool holds(std::string_view text, std::string_view query) { return text.find(query) != std::string_view::npos; }

}  // namespace

std::optional<std::uint32_t> parse_gui_message_id(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parse_digits(text.substr(2), 16);
    if (auto hexadecimal = parse_digits(text, 16)) return hexadecimal;
    return parse_digits(text, 10);
}

std::string gui_message_id_text(std::uint32_t id) { return fmt::format("0x{:X}", id); }

std::vector<GuiMessageMatch> search_gui_messages(const DbcDatabaseMap& dbcs, std::string_view query, BusNumber preferred_bus) {
    const std::string needle = lowered(query);
    std::vector<GuiMessageMatch> matches;
    std::string text;
    for (const auto& [bus, database] : dbcs) {
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            text.clear();
            fmt::format_to(std::back_inserter(text), "{} {:x} 0x{:x} ", bus, id, id);
            for (const char c : message.message_name) text.push_back(lower(c));
            if (holds(text, needle)) matches.push_back({message.message_name, bus, id});
        }
    }
    const auto key = [&](const GuiMessageMatch& m) { return std::tuple(m.bus != preferred_bus, m.bus, m.id, std::string_view(m.message_name)); };
    const std::size_t kept = std::min(matches.size(), kGuiSearchKept);
    std::ranges::partial_sort(matches, matches.begin() + static_cast<std::ptrdiff_t>(kept), {}, key);
    matches.resize(kept);
    return matches;
}

std::vector<GuiSignalMatch> search_gui_signals(const DbcDatabaseMap& dbcs, std::string_view query,
                                               std::optional<BusNumber> only_bus, std::optional<std::uint32_t> only_id) {
    const std::string needle = lowered(query);
    // A query without a blank lies either in the message's part of the text or
    // in the signal name; one with a blank may also span the two.
    const bool within_one_part = needle.find(' ') == std::string::npos;
    const auto name_holds = [&](std::string_view name) {
        return !std::ranges::search(name, needle, [](char a, char b) { return lower(a) == b; }).empty();
    };
    // Names are copied only for the matches kept.
    struct Found {
        const Message* message;
        const Signal* signal;
        BusNumber bus;
        std::uint32_t id;
    };
    std::vector<Found> found_all;
    std::string text;
    for (const auto& [bus, database] : dbcs) {
        if (!database || (only_bus && *only_bus != bus)) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            if (only_id && (*only_id & kFrameIdMask) != id) continue;
            text.clear();
            fmt::format_to(std::back_inserter(text), "{} {:x} 0x{:x} ", bus, id, id);
            for (const char c : message.message_name) text.push_back(lower(c));
            text.push_back(' ');
            const bool whole_message = holds(text, needle);
            const std::size_t prefix = text.size();
            for (const Signal& signal : message.signals) {
                bool found = whole_message;
                if (!found && within_one_part) {
                    found = name_holds(signal.name);
                } else if (!found) {
                    text.resize(prefix);
                    for (const char c : signal.name) text.push_back(lower(c));
                    found = holds(text, needle);
                }
                if (found) found_all.push_back({&message, &signal, bus, id});
            }
        }
    }
    const auto key = [](const Found& m) {
        return std::tuple(m.bus, m.id, std::string_view(m.message->message_name), std::string_view(m.signal->name));
    };
    const std::size_t kept = std::min(found_all.size(), kGuiSearchKept);
    std::ranges::partial_sort(found_all, found_all.begin() + static_cast<std::ptrdiff_t>(kept), {}, key);
    std::vector<GuiSignalMatch> matches;
    matches.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
        matches.push_back({found_all[i].message->message_name, found_all[i].signal->name, found_all[i].bus, found_all[i].id});
    return matches;
}

bool gui_id_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, std::int32_t bus_field) {
    if (binding.bus != bus_field || !binding.message_id) return false;
    return lowered(trimmed) == lowered(gui_message_id_text(*binding.message_id));
}

bool gui_signal_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs) {
    if (binding.signal != trimmed || !binding.bus || !binding.message_id || *binding.bus < 0) return false;
    const auto found = dbcs.find(static_cast<BusNumber>(*binding.bus));
    if (found == dbcs.end() || !found->second) return false;
    const Message* message = found->second->message_by_id(*binding.message_id);
    return message != nullptr &&
           std::ranges::any_of(message->signals, [&](const Signal& signal) { return signal.name == trimmed; });
}

std::string gui_message_match_label(const GuiMessageMatch& match, const BusAliasMap& aliases) {
    const auto alias = aliases.find(match.bus);
    const bool named = alias != aliases.end() && alias->second.find_first_not_of(" \t\r\n") != std::string::npos;
    return named ? fmt::format("{} / 0x{:X} {}", alias->second, match.id, match.message_name)
                 : fmt::format("{} / 0x{:X} {}", match.bus, match.id, match.message_name);
}

std::string gui_signal_match_label(const GuiSignalMatch& match) {
    return fmt::format("{} / 0x{:X} {}.{}", match.bus, match.id, match.message_name, match.signal_name);
}

void renew_gui_binding_snapshot(GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs) {
    binding.signal_snapshot.reset();
    if (!binding.bus || !binding.message_id || !binding.signal || *binding.bus < 0) return;
    const auto found = dbcs.find(static_cast<BusNumber>(*binding.bus));
    if (found == dbcs.end() || !found->second) return;
    binding.signal_snapshot = found->second->signal_snapshot(*binding.message_id, *binding.signal);
}

}  // namespace narvo
