#pragma once

// The pass and stop message lists of a Log Monitor tab: adding entries
// (dropped from the Signal Tree or chosen in the picker), their labels, and
// the picker's candidates from the buses' DBCs and from a typed identifier.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/database.hpp"
#include "views/log_monitor/filter.hpp"

namespace narvo {

// The side panel that holds the lists: its width the user drags within
// 180..360 points (220 at first), and its animated opening and closing.
inline constexpr float kMessagePanelDefaultWidth = 220.0f;
inline constexpr float kMessagePanelMinWidth = 180.0f;
inline constexpr float kMessagePanelMaxWidth = 360.0f;
inline constexpr float kMessagePanelAnimationSeconds = 0.15f;
// A width within the limits (the default when it is not a number).
float clamp_message_panel_width(float width);
// The width shown after `seconds` more of the animation from `shown`
// towards `width` (open) or 0 (closed).
float animate_message_panel(float shown, bool open, float width, float seconds);

// Appends an enabled entry unless the list already has its (bus, id); true when appended.
bool add_message_filter_entry(std::vector<LogMessageFilterEntry>& list, BusNumber bus, std::uint32_t id,
                              std::string name);
bool message_filter_listed(const std::vector<LogMessageFilterEntry>& list, BusNumber bus, std::uint32_t id);

// The alias when it is not blank (shown untrimmed), else the bus number.
std::string bus_display_label(BusNumber bus, const BusAliasMap& aliases);
// "{bus label} / 0x{ID} {name}".
std::string message_filter_entry_label(BusNumber bus, std::uint32_t id, std::string_view name, const BusAliasMap& aliases);

struct MessagePickerCandidate {
    std::string name;
    BusNumber bus = 0;
    std::uint32_t id = 0;
    friend bool operator==(const MessagePickerCandidate&, const MessagePickerCandidate&) = default;
};

// The picker's list for a search text: every DBC message whose
// "{bus} {ID} 0x{ID} {name}" contains the text (trimmed, without regard to
// ASCII case), plus a "No DBC info" entry on every known bus (ascending; {1, 2}
// when none is known) that lacks a typed identifier; ordered by bus, id, name.
std::vector<MessagePickerCandidate> message_picker_candidates(std::string_view search, const DbcDatabaseMap& databases,
                                                              const std::set<BusNumber>& known_buses);

}  // namespace narvo
