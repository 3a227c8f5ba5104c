/*
 * Matches signal names against the loaded databases in two directions: one function filters stored
 * entries through the message index, the other scans every signal for its name in a text. Buses
 * without a database are skipped in both.
 */
#include "dbc/signal_lookup.hpp"

#include <algorithm>

#include "base/text_trim.hpp"

namespace narvo {
namespace {

bool message_defines_signal(const DbcDatabase& database, std::uint32_t message_id, std::string_view name) {
    // Flag bits are masked off before the lookup, so 0x80000123 finds message 0x123.
    const auto found = database.message_index.find(message_id & kFrameIdMask);
    // An index position beyond the message list counts as not found, so the access below stays in
    // range.
    if (found == database.message_index.end() || found->second >= database.dbc.messages.size()) {
        return false;
    }
    const auto& signals = database.dbc.messages[found->second].signals;
    return std::ranges::any_of(signals, [&](const Signal& signal) { return signal.name == name; });
}

}  // namespace

std::vector<SignalEntry> retain_ids_in_bus_dbc(const std::vector<SignalEntry>& entries, const DbcDatabaseMap& dbcs) {
    std::vector<SignalEntry> kept;
    for (const SignalEntry& entry : entries) {
        const auto database = dbcs.find(entry.bus);
        if (database == dbcs.end() || !database->second) {
            continue;
        }
        if (message_defines_signal(*database->second, entry.message_id, entry.signal_name)) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::vector<std::string> find_mentioned_signals(const DbcDatabaseMap& dbcs, std::string_view lowered_request) {
    std::vector<std::string> names;
    for (const auto& [bus, database] : dbcs) {
        if (!database) {
            continue;
        }
        for (const Message& message : database->dbc.messages) {
            for (const Signal& signal : message.signals) {
                // Plain substring search, so "speed" also matches inside "wheelspeed". A name
                // defined on two buses is listed twice.
                if (lowered_request.find(ascii_lower(signal.name)) != std::string_view::npos) {
                    names.push_back(signal.name);
                }
            }
        }
    }
    return names;
}

}  // namespace narvo#include "base/text_trim.hpp"

