#pragma once

// The DBC Library's search: the messages and signals of the loaded DBCs that
// match a query, at most ceil(80 / n) messages from each of the n buses searched.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/database.hpp"

namespace narvo {

inline constexpr std::size_t kDbcLibraryMessageBudget = 80;

struct DbcLibraryMessage {
    BusNumber bus = 1;
    const Message* message = nullptr;
    std::vector<std::size_t> signals;  // positions of the signals listed
};

struct DbcLibraryResults {
    std::vector<DbcLibraryMessage> messages;
    bool more_results = false;
};

// The Bus filter kept only while its bus still holds a DBC.
std::optional<std::int32_t> settle_dbc_library_bus(std::optional<std::int32_t> bus, const DbcDatabaseMap& dbcs);
// The messages shown for the search text on the chosen bus (none: every bus).
DbcLibraryResults search_dbc_library(const DbcDatabaseMap& dbcs, std::string_view search,
                                     std::optional<std::int32_t> bus);
// "Bus {} 0x{}": the bus and the 29-bit identifier in upper-case hexadecimal.
std::string dbc_library_message_label(BusNumber bus, const Message& message);

}  // namespace narvo
