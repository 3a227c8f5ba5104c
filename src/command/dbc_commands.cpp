/*
 * Answers the DBC catalogue commands: which identifiers of the log and of the loaded DBCs meet,
 * and which messages or signals fit a text filter. Buses and identifiers are paired into keys
 * under the 29-bit mask on both the log side and the DBC side, so the two can be compared
 * directly. The catalogue searches walk bus by bus, build a text key per entry and look for the
 * prepared filter in it. Buses without a database are passed over, and nothing is kept between
 * runs.
 */
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/commands.hpp"

namespace narvo {
namespace {

// Lower-cased, every leading "0x" removed.
std::string catalogue_filter(const std::optional<std::string>& filter) {
    // An absent filter becomes an empty text here; key_contains tells the two apart by looking at
    // the optional itself.
    std::string lowered = ascii_lower(filter.value_or(""));
    std::string_view rest = lowered;
    while (rest.starts_with("0x")) rest.remove_prefix(2);
    // The view points into the local string, so the result has to be a copy. "0x1A3" comes out as
    // "1a3".
    return std::string(rest);
}

// Lowers the key but not the filter, so the filter must already have gone through
// catalogue_filter. A filter of just "0x" is empty by then and matches every key.
bool key_contains(std::string_view key, const std::optional<std::string>& filter, std::string_view lowered_filter) {
    return !filter || ascii_lower(key).find(lowered_filter) != std::string::npos;
}

// Both sides are widened to 64 bits with their sign kept, so a negative bus matches no unsigned
// bus number instead of wrapping round to a large one.
bool bus_selected(std::optional<std::int32_t> bus, BusNumber candidate) {
    return !bus || static_cast<std::int64_t>(*bus) == static_cast<std::int64_t>(candidate);
}

// Hexadecimal without a prefix, which is why the filter drops its "0x": identifier 0x1A3 named
// Speed gives "1A3 Speed", and both "0x1a3" and "speed" find it.
std::string message_key(const Message& message) {
    return fmt::format("{:X} {}", message.message_id.value & kFrameIdMask, message.message_name);
}

}  // namespace

outcome::DbcCoverage run_dbc_coverage(const CommandContext& context, const cmd::DbcCoverage& command) {
    std::unordered_map<BusMessage, std::uint64_t, BusMessageHasher> counts;
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) ++counts[{frames[i].bus, frames[i].id & kFrameIdMask}];
    // The set folds repeated definitions into one, so they count once in dbc_ids, and gives the
    // second list of rows a fixed order.
    std::set<BusMessage> defined;
    for (const auto& [bus, database] : context.dbcs) {
        if (!database) continue;
        for (const Message& message : database->dbc.messages) defined.insert({bus, message.message_id.value & kFrameIdMask});
    }
    std::vector<std::pair<BusMessage, std::uint64_t>> without_dbc;
    for (const auto& [key, count] : counts) {
        if (!defined.contains(key)) without_dbc.emplace_back(key, count);
    }
    // Busiest identifiers first. The hash map has no dependable order, so ties are settled by bus
    // and identifier to keep the rows the same from run to run.
    std::sort(without_dbc.begin(), without_dbc.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    outcome::DbcCoverage result;
    result.logged_ids = counts.size();
    result.dbc_ids = defined.size();
    // The limit holds for each kind of row separately: a limit of 30 can give 60 rows. The two
    // totals above are not cut by it.
    for (std::size_t i = 0; i < without_dbc.size() && i < command.limit; ++i) {
        const auto& [key, count] = without_dbc[i];
        result.rows.push_back(fmt::format("logged_without_dbc: Bus {} 0x{:X} count={}", key.first, key.second, count));
    }
    std::uint64_t not_seen = 0;
    for (const BusMessage& key : defined) {
        if (not_seen >= command.limit) break;
        if (counts.contains(key)) continue;
        result.rows.push_back(fmt::format("dbc_not_seen: Bus {} 0x{:X}", key.first, key.second));
        ++not_seen;
    }
    return result;
}

outcome::DbcMessages run_dbc_messages(const CommandContext& context, const cmd::DbcMessages& command) {
    outcome::DbcMessages result;
    const std::string filter = catalogue_filter(command.query);
    for (const auto& [bus, database] : context.dbcs) {
        if (!database || !bus_selected(command.bus, bus)) continue;
        for (const Message& message : database->dbc.messages) {
            // Tested before adding, so a limit of 0 gives no rows, and reaching it ends the walk
            // over the remaining buses too.
            if (result.rows.size() >= command.limit) return result;
            if (!key_contains(message_key(message), command.query, filter)) continue;
            result.rows.push_back({message.message_name, message.message_size, message.signals.size(), bus,
                                   message.message_id.value & kFrameIdMask});
        }
    }
    return result;
}

outcome::DbcSignals run_dbc_signals(const CommandContext& context, const cmd::DbcSignals& command) {
    outcome::DbcSignals result;
    const std::string message_filter = catalogue_filter(command.message);
    const std::string signal_filter = catalogue_filter(command.query);
    for (const auto& [bus, database] : context.dbcs) {
        if (!database || !bus_selected(command.bus, bus)) continue;
        for (const Message& message : database->dbc.messages) {
            if (!key_contains(message_key(message), command.message, message_filter)) continue;
            for (const Signal& signal : message.signals) {
                if (result.rows.size() >= command.limit) return result;
                // This key joins message and signal name with a blank and leaves out the
                // identifier, so a query can span both names, while an identifier belongs in the
                // message filter.
                if (!key_contains(message.message_name + " " + signal.name, command.query, signal_filter)) continue;
                result.rows.push_back({{message.message_name, signal.name, signal.unit, bus, message.message_id.value & kFrameIdMask},
                                       signal.byte_order == ByteOrder::LittleEndian ? "LittleEndian" : "BigEndian",
                                       signal.start_bit, signal.signal_size, signal.factor, signal.offset});
            }
        }
    }
    return result;
}

}  // namespace narvo
