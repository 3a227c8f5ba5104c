#pragma once

// The DBC message picker without its drawing: searching the messages of every
// bus's DBC and adding the chosen one as a row of the tab.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/database.hpp"
#include "transmit/editor_state.hpp"

namespace narvo {

inline constexpr std::size_t kMaxDbcPickerMatches = 200;

struct DbcPickerMatch {
    BusNumber bus = 0;
    std::uint32_t id = 0;  // 29 bits
    std::string name;
    bool extended = false;  // the message's frame format
    friend bool operator==(const DbcPickerMatch&, const DbcPickerMatch&) = default;
};

// Messages whose "{bus} {ID} 0x{ID} {name}" holds the query (trimmed, any
// letter case), by bus, identifier and name; at most 200.
std::vector<DbcPickerMatch> find_dbc_messages(const DbcDatabaseMap& databases, std::string_view query);
// "1 (Body) / 0x1A0 EngineData".
std::string dbc_match_label(const DbcPickerMatch& match, const BusAliasMap& bus_labels);
// Appends the chosen message as a DBC-message row (extended as its DBC says),
// selects and loads it. The message is the one of the match's identifier and
// format, else the one of its identifier alone. A message no longer found adds a raw row instead.
void add_dbc_message_row(TxEditorState& state, const DbcDatabaseMap& databases, const DbcPickerMatch& match);

}  // namespace narvo
