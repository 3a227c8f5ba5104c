/*
 * Holds the rules behind the pass/stop message panel: its width and sliding, adding entries to a
 * list, their labels, and the picker's search. The picker joins messages from the loaded databases
 * with an identifier typed by hand, so a message without a database can be chosen too. Identifiers
 * are masked with kFrameIdMask before they are compared or stored.
 */
#include "views/log_monitor/message_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

float clamp_message_panel_width(float width) {
    // NaN is caught first because its comparisons are all false and std::clamp would hand it back.
    return std::isnan(width) ? kMessagePanelDefaultWidth : std::clamp(width, kMessagePanelMinWidth, kMessagePanelMaxWidth);
}

float animate_message_panel(float shown, bool open, float width, float seconds) {
    const float target = open ? width : 0.0f;
    // The speed is such that a full width takes kMessagePanelAnimationSeconds, so half that time
    // moves half the width. A negative time counts as zero.
    const float step = width / kMessagePanelAnimationSeconds * std::max(seconds, 0.0f);
    if (!std::isfinite(shown)) return target;
    // The min and max stop the panel exactly at the target. An open panel wider than a newly
    // reduced width shrinks by the same steps.
    return shown < target ? std::min(shown + step, target) : std::max(shown - step, target);
}

bool message_filter_listed(const std::vector<LogMessageFilterEntry>& list, BusNumber bus, std::uint32_t id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const LogMessageFilterEntry& entry) { return entry.bus == bus && entry.id == id; });
}

bool add_message_filter_entry(std::vector<LogMessageFilterEntry>& list, BusNumber bus, std::uint32_t id, std::string name) {
    // Masked before the search, since the entries added here hold masked ids.
    id &= kFrameIdMask;
    if (message_filter_listed(list, bus, id)) return false;
    list.push_back(LogMessageFilterEntry{bus, id, std::move(name), true});
    return true;
}

std::string bus_display_label(BusNumber bus, const BusAliasMap& aliases) {
    const auto alias = aliases.find(bus);
    // A blank alias counts as none and the bus number is shown; any other alias is returned
    // untrimmed.
    if (alias != aliases.end() && !trim_unicode(alias->second).empty()) return alias->second;
    return std::to_string(bus);
}

std::string message_filter_entry_label(BusNumber bus, std::uint32_t id, std::string_view name, const BusAliasMap& aliases) {
    return fmt::format("{} / 0x{:X} {}", bus_display_label(bus, aliases), id, name);
}

std::vector<MessagePickerCandidate> message_picker_candidates(std::string_view search, const DbcDatabaseMap& databases,
                                                              const std::set<BusNumber>& known_buses) {
    const std::string query = ascii_lower(trim_unicode(search));
    std::vector<MessagePickerCandidate> candidates;
    for (const auto& [bus, database] : databases) {
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            // Bus, id with and without "0x", and name form one lower-case text. Bus 1, id 1A0,
            // name Engine gives "1 1a0 0x1a0 engine", which "0x1A", "1a0" and "ENG" all find.
            const std::string text = ascii_lower(fmt::format("{} {:X} 0x{:X} {}", bus, id, id, message.message_name));
            if (query.empty() || text.find(query) != std::string::npos) {
                candidates.push_back({message.message_name, bus, id});
            }
        }
    }
    if (const auto typed = parse_hex_id_value(search)) {
        const std::uint32_t id = *typed & kFrameIdMask;
        // With no known buses, 1 and 2 are offered. If 1A0 is typed with buses 1 and 3 known and
        // only bus 1 has a candidate with that id, bus 3 gets a "No DBC info" entry.
        const std::set<BusNumber> buses = known_buses.empty() ? std::set<BusNumber>{1, 2} : known_buses;
        for (const BusNumber bus : buses) {
            const bool present = std::any_of(candidates.begin(), candidates.end(),
                                             [&](const MessagePickerCandidate& c) { return c.bus == bus && c.id == id; });
            if (!present) candidates.push_back({"No DBC info", bus, id});
        }
    }
    // Sorting last puts the typed entries among the database ones by bus, then id, then name.
    std::sort(candidates.begin(), candidates.end(), [](const MessagePickerCandidate& a, const MessagePickerCandidate& b) {
        return std::tie(a.bus, a.id, a.name) < std::tie(b.bus, b.id, b.name);
    });
    return candidates;
}

}  // namespace narvo
