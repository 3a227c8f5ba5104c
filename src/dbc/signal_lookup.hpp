#pragma once

// Lookups of DBC signals for the texts the program prepares for an AI: which of
// a list of (bus, message, signal) entries the loaded DBCs really define, and
// which signal names a request text mentions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus_number.hpp"
#include "dbc/database.hpp"

namespace narvo {

// One signal as a caller stored it: the identifier may carry flag bits above bit 28.
struct SignalEntry {
    BusNumber bus = 0;
    std::uint32_t message_id = 0;
    std::string signal_name;

    friend bool operator==(const SignalEntry&, const SignalEntry&) = default;
};

// The entries, in their order, whose bus has a DBC with a message of the
// identifier's low 29 bits that holds a signal of exactly that name (byte for
// byte). Each kept entry is copied unchanged, flag bits included.
std::vector<SignalEntry> retain_ids_in_bus_dbc(const std::vector<SignalEntry>& entries, const DbcDatabaseMap& dbcs);

// The names, as the DBC spells them, of every signal whose name in ASCII lower
// case occurs in `lowered_request` (a text the caller has already lower-cased).
// Buses in map order, messages and signals in file order; a signal with an empty
// name always matches.
std::vector<std::string> find_mentioned_signals(const DbcDatabaseMap& dbcs, std::string_view lowered_request);

}  // namespace narvo
