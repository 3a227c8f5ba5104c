#pragma once

// The signals of a graph's list that the loaded DBCs know, worked out once
// for each change of the list or the DBCs rather than on every frame: a list
// restored from a project made against another DBC may hold tens of
// thousands of names that decode nothing.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbc/bus_catalogue.hpp"
#include "series/source_id.hpp"

namespace narvo {

struct GraphSignalIndex {
    std::vector<SignalKey> listed;  // the list it was built from
    DbcDatabaseMap databases;       // the DBCs it was built against
    // The listed signals the DBCs decode, in list order, each once.
    std::vector<SignalKey> known;
    // The listed signals on a bus whose DBC lacks their message or signal
    // (a bus without a DBC has nothing to say about its signals yet).
    std::vector<SignalKey> unknown;
};

// Brings `index` in step with the list and the DBCs. When it is rebuilt and
// finds unknown signals it did not report before, returns the one warning
// that names them.
std::optional<std::string> refresh_graph_signal_index(std::optional<GraphSignalIndex>& index,
                                                      std::span<const SignalKey> listed, const DbcDatabaseMap& databases);

}  // namespace narvo
