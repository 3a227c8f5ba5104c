#pragma once

// The number of a logical bus: what a frame's `bus` holds and what keys every
// per-bus fact (DBC, metadata document, alias, hardware input). Stored records
// and the command line's arguments write bus numbers as signed 32-bit integers;
// they convert where they are read and written (json::field_as<StoredBusNumber>
// in the records), bit for bit: a stored -1 is bus 4294967295 in memory and is
// written back as -1.

#include <cstdint>
#include <map>
#include <string>

namespace narvo {

using BusNumber = std::uint32_t;
using StoredBusNumber = std::int32_t;

// The highest bus a stored record writes as a positive number.
inline constexpr BusNumber kMaxStoredBus = 2147483647;

constexpr BusNumber bus_from_stored(StoredBusNumber stored) noexcept { return static_cast<BusNumber>(stored); }
constexpr StoredBusNumber stored_bus(BusNumber bus) noexcept { return static_cast<StoredBusNumber>(bus); }

// Whether a project can name the bus: 1 to kMaxStoredBus (a stored number of
// 0 or below names no bus).
constexpr bool is_project_bus(BusNumber bus) noexcept { return bus >= 1 && bus <= kMaxStoredBus; }

// The alias text of each bus that has one (an empty text is an alias too).
using BusAliasMap = std::map<BusNumber, std::string>;

}  // namespace narvo
