#pragma once

// The Bus row of the external-AI context dialogs (drawing code), shared by the
// Script tab's dialog and the App Builder's Copy AI Guide window: "Bus" and
// one selectable "Bus {}" per bus that holds a DBC; a click chooses it.

#include <cstdint>
#include <optional>

#include "dbc/database.hpp"

namespace narvo {

void show_guide_bus_selector(const DbcDatabaseMap& dbcs, std::optional<std::int32_t>& chosen);

}  // namespace narvo
