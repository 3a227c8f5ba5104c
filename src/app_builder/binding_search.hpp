#pragma once

// What the signal binding editor works out from the loaded DBCs: reading a
// typed message ID, the message and signal searches while typing, and the
// binding's stored decoding kept in step with the DBC.

#include "app_builder/widget.hpp"
#include "dbc/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

inline constexpr std::size_t kGuiSearchKept = 50;
inline constexpr std::size_t kGuiSearchShown = 8;

// "0x1A0" and "1a0" are 0x1A0; "256" is 0x256; a text too long for 32
// hexadecimal bits but decimal, such as "4294967295", is read as decimal; a
// sign "-", a lone sign, an empty text and junk give none.
std::optional<std::uint32_t> parse_gui_message_id(std::string_view text);
// "0x" and the id in upper-case hexadecimal without leading zeros.
std::string gui_message_id_text(std::uint32_t id);

struct GuiMessageMatch {
    std::string message_name;
    BusNumber bus = 0;
    std::uint32_t id = 0;  // low 29 bits
};
struct GuiSignalMatch {
    std::string message_name;
    std::string signal_name;
    BusNumber bus = 0;
    std::uint32_t id = 0;
};

// The messages whose "bus id 0xid name" text holds `query` (any letter case),
// those on `preferred_bus` first, then by bus, id and name; the first 50.
std::vector<GuiMessageMatch> search_gui_messages(const DbcDatabaseMap& dbcs, std::string_view query, BusNumber preferred_bus);
// The signals whose "bus id 0xid message signal" text holds `query`, only on
// `bus` and in message `id` when given; by bus, id, message and signal; the first 50.
std::vector<GuiSignalMatch> search_gui_signals(const DbcDatabaseMap& dbcs, std::string_view query,
                                               std::optional<BusNumber> bus, std::optional<std::uint32_t> id);

// Whether the ID text already names the bound message (no list is shown then).
bool gui_id_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, std::int32_t bus_field);
// Whether the Signal text already names a real signal of the bound message.
bool gui_signal_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs);

// An entry of the message list: "{alias or bus} / 0x{id} {name}".
std::string gui_message_match_label(const GuiMessageMatch& match, const BusAliasMap& aliases);
// An entry of the signal list: "{bus} / 0x{id} {message}.{signal}".
std::string gui_signal_match_label(const GuiSignalMatch& match);

// After an edit: the DBC's decoding of the bound signal, or none.
void renew_gui_binding_snapshot(GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs);

}  // namespace narvo
