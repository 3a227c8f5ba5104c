/*
 * Filters the loaded DBC messages by a search text and an optional bus. A message whose label or
 * name matches is listed with all its signals, otherwise with the matching ones alone. The results
 * point into the database map instead of copying messages, so they must not outlive its databases.
 */
#include "views/script/library.hpp"

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "script/text.hpp"

namespace narvo {
namespace {

// The query must already be in lower case, since just the text is folded here.
bool holds(std::string_view text, std::string_view query) { return ascii_lower(text).find(query) != std::string::npos; }

}  // namespace

std::optional<std::int32_t> settle_dbc_library_bus(std::optional<std::int32_t> bus, const DbcDatabaseMap& dbcs) {
    // The sign is checked before the cast, which would turn a negative number into some other bus.
    if (!bus || *bus < 0) return std::nullopt;
    const auto found = dbcs.find(static_cast<BusNumber>(*bus));
    return found != dbcs.end() && found->second ? bus : std::nullopt;
}

std::string dbc_library_message_label(BusNumber bus, const Message& message) {
    return fmt::format("Bus {} 0x{:X}", bus, message.message_id.value & kFrameIdMask);
}

DbcLibraryResults search_dbc_library(const DbcDatabaseMap& dbcs, std::string_view search, std::optional<std::int32_t> bus) {
    const std::string query = ascii_lower(trim_script_text(search));
    std::vector<BusNumber> buses = buses_with_dbc(dbcs);
    if (const auto chosen = settle_dbc_library_bus(bus, dbcs)) buses = {static_cast<BusNumber>(*chosen)};
    const std::size_t searched = std::max<std::size_t>(buses.size(), 1);
    // Rounds up: three buses get (80 + 2) / 3 = 27 messages each. Counting at least one bus avoids
    // dividing by zero when no DBC is loaded.
    const std::size_t share = std::max<std::size_t>((kDbcLibraryMessageBudget + searched - 1) / searched, 1);
    DbcLibraryResults results;
    for (const BusNumber number : buses) {
        std::size_t shown = 0;
        for (const Message& message : dbcs.at(number)->dbc.messages) {
            const bool matched =
                query.empty() || holds(fmt::format("{} {}", dbc_library_message_label(number, message), message.message_name), query);
            std::vector<std::size_t> signals;
            if (!matched) {
                const auto first = std::ranges::find_if(message.signals, [&](const Signal& s) { return holds(s.name, query); });
                if (first == message.signals.end()) continue;
            }
            // Tested after the match, so more_results is set when a further matching message
            // exists, not merely when the share is full. The break leaves this bus and the next
            // one still gets its share.
            if (shown == share) {
                results.more_results = true;
                break;
            }
            for (std::size_t i = 0; i < message.signals.size(); ++i)
                if (matched || holds(message.signals[i].name, query)) signals.push_back(i);
            results.messages.push_back({number, &message, std::move(signals)});
            ++shown;
        }
    }
    return results;
}

}  // namespace narvo
