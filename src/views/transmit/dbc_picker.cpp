/*
 * Searches the DBC messages of the buses and turns a chosen match into a row of the Transmit tab.
 * A match carries just bus, identifier, name and frame format, so adding it looks the message up
 * again in the databases. Whether or not it is found there, the new row goes last, is selected and
 * is then loaded by its index.
 */
#include "views/transmit/dbc_picker.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "views/transmit/message_list.hpp"

namespace narvo {

std::vector<DbcPickerMatch> find_dbc_messages(const DbcDatabaseMap& databases, std::string_view query) {
    const std::string q = ascii_lower(trim_unicode(query));
    std::vector<DbcPickerMatch> matches;
    for (const auto& [bus, database] : databases) {
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            // The mask keeps the identifier bits for display and search; the frame format is read
            // from the unmasked value.
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            // Bus 1 with 0x1A0 EngineData gives "1 1a0 0x1a0 enginedata": the query "1A0 eng"
            // matches, "eng 1A0" does not, since the query must appear as one piece.
            const std::string text = ascii_lower(fmt::format("{} {:X} 0x{:X} {}", bus, id, id, message.message_name));
            if (q.empty() || text.find(q) != std::string::npos) {
                matches.push_back({bus, id, message.message_name, message_is_extended(message.message_id.value)});
            }
        }
    }
    // Sorting comes before the cut, so the matches kept are the first in order and not the first
    // found.
    std::stable_sort(matches.begin(), matches.end(), [](const DbcPickerMatch& a, const DbcPickerMatch& b) {
        return std::tie(a.bus, a.id, a.name) < std::tie(b.bus, b.id, b.name);
    });
    if (matches.size() > kMaxDbcPickerMatches) matches.resize(kMaxDbcPickerMatches);
    return matches;
}

std::string dbc_match_label(const DbcPickerMatch& match, const BusAliasMap& bus_labels) {
    return fmt::format("{} / 0x{:X} {}", tx_bus_label(match.bus, bus_labels), match.id, match.name);
}

void add_dbc_message_row(TxEditorState& state, const DbcDatabaseMap& databases, const DbcPickerMatch& match) {
    const auto database = databases.find(match.bus);
    const Message* message = nullptr;
    if (database != databases.end() && database->second) {
        message = database->second->message_for_frame(match.id, match.extended);
        if (message == nullptr) message = database->second->message_by_id(match.id);
    }
    TxMessageRow row;
    row.bus = match.bus;
    if (message) {
        row.name = message->message_name;
        row.id = match.id;
        row.id_set = true;
        // The DBC's own frame format: an extended message may have a small identifier.
        row.is_extended = message_is_extended(message->message_id.value);
        // A larger message size is cut to 64, and the byte texts are made to the same count.
        row.dlc = std::min<std::uint64_t>(message->message_size, 64);
        row.data_bytes = zero_byte_texts(static_cast<std::size_t>(row.dlc));
        row.auto_increment_bytes.clear();
        row.dbc_message = true;
        // Numbered before the row is appended: with m = 5 the row gets 6 and the next one 7.
        const auto m = state.assign_row_numbers();
        row.no = m + 1;
        state.next_message_no = m + 2;
    } else {
        row.name = "Raw Message";
        row.id = 0x100;
        row.id_set = false;
        row.auto_increment_bytes.assign(8, false);
    }
    state.rows.push_back(std::move(row));
    state.selected_row = state.rows.size() - 1;
    state.load_row(*state.selected_row);
    if (message) state.editor_message_key = TxMessageKey{match.bus, match.id};
}

}  // namespace narvo
