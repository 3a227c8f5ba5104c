#pragma once

// The template body of `for_each_filtered_signal` (signal_candidates.hpp):
// every signal of the messages in the buses' DBCs that a command's bus,
// identifier and message filters let through, handed to `select` one by one.

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

template <typename Select>
void for_each_filtered_signal(const CommandContext& context, const cmd::SignalFilter& filter, Select&& select) {
    const std::string message_filter = ascii_lower(filter.message.value_or(""));
    for (const auto& [bus, database] : context.dbcs) {
        if (!database) continue;
        if (filter.bus && static_cast<std::int64_t>(*filter.bus) != static_cast<std::int64_t>(bus)) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            if (filter.id && (*filter.id & kFrameIdMask) != id) continue;
            if (filter.message) {
                const std::string key = ascii_lower(fmt::format("0x{:X} {}", id, message.message_name));
                if (key.find(message_filter) == std::string::npos) continue;
            }
            for (const Signal& signal : message.signals) select(bus, *database, message, signal);
        }
    }
}

}  // namespace narvo
