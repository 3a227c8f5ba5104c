/*
 * Builds the message rows in two passes that share one limit. The first walks the databases, turns
 * the messages that pass the filters into rows with their matching signals, and notes every bus
 * and id pair it meets. The second, run with `logged_only`, adds rows for logged pairs that the
 * first did not meet. Both passes test the same lowered query terms, all of which must match.
 */
#include "dbc/signal_tree_rows.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "dbc/codec.hpp"

namespace narvo {
namespace {

std::vector<std::string> query_terms(std::string_view query) {
    std::string lowered = ascii_lower(query);
    // Ids are compared as bare hex digits, so "0x1A0" has to become "1a0" to match. `rest` is a
    // view of `lowered`, which is why the terms are copied out.
    std::string_view rest = lowered;
    while (rest.starts_with("0x")) rest.remove_prefix(2);
    std::vector<std::string> terms;
    for (std::string_view term : split_unicode_whitespace(rest)) terms.emplace_back(term);
    return terms;
}

bool contains(std::string_view text, std::string_view term) { return text.find(term) != std::string_view::npos; }

std::string value_description_entries(const DbcDatabase& database, std::uint32_t id, std::string_view name) {
    std::string text = database.value_description_text(id, name);
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("; ") : std::string(1, ch);
    return out;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> signal_bit_span(const Signal& signal) {
    const SignalBitRange bits = signal_bit_range(signal);
    return {bits.lowest_bit(), bits.highest_bit()};
}

std::vector<SignalTreeMessageRow> signal_tree_rows(const DbcDatabaseMap& databases, const std::set<TreeMessageKey>& logged,
                                                   std::string_view query, bool logged_only, std::size_t limit) {
    const std::vector<std::string> terms = query_terms(query);
    std::vector<SignalTreeMessageRow> rows;
    std::set<TreeMessageKey> visited;
    for (const auto& [bus, database] : databases) {
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            // Noted before any filter, so that a message left out here is not taken below for a
            // logged id without a DBC.
            visited.insert({bus, id});
            if (logged_only && !logged.contains({bus, id})) continue;
            if (rows.size() >= limit) continue;
            const std::string message_name = unicode_lower(message.message_name);
            const std::string id_text = fmt::format("{:x}", id);
            SignalTreeMessageRow row{message.message_name, {}, bus, id};
            for (const Signal& signal : message.signals) {
                const std::string signal_name = unicode_lower(signal.name);
                // Each term may match in a different place: "speed 1a0" finds the signal
                // "VehicleSpeed" of message 0x1A0. With no terms every signal matches.
                const bool match = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
                    return contains(signal_name, term) || contains(message_name, term) || contains(id_text, term);
                });
                if (!match) continue;
                const auto [low, high] = signal_bit_span(signal);
                row.signals.push_back({signal.name, signal.unit,
                                       value_description_entries(*database, message.message_id.value, signal.name), low, high,
                                       signal.signal_size});
            }
            // An empty query also lists messages that have no signals; a search lists a message
            // only for its matching signals.
            if (row.signals.empty() && !terms.empty()) continue;
            std::stable_sort(row.signals.begin(), row.signals.end(), [](const auto& a, const auto& b) {
                return std::tie(a.min_bit, a.max_bit, a.name) < std::tie(b.min_bit, b.max_bit, b.name);
            });
            rows.push_back(std::move(row));
        }
    }
    if (logged_only) {
        for (const auto& [bus, id] : logged) {
            if (rows.size() >= limit) break;
            if (visited.contains({bus, id})) continue;
            SignalTreeMessageRow row{fmt::format("Logged_0x{:X}_No_DBC", id), {}, bus, id};
            const std::string label = ascii_lower(row.label);
            const std::string id_text = fmt::format("{:x}", id);
            // The terms hold no white space, so "bus 1" is tested as "bus" and "1", each of them
            // against this text too.
            const std::string bus_text = fmt::format("bus {}", bus);
            const bool match = std::all_of(terms.begin(), terms.end(), [&](const std::string& term) {
                return contains(label, term) || contains(id_text, term) || contains(bus_text, term);
            });
            if (match) rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace narvo
