/*
 * Sorts a graph's listed signals into known and unknown against the loaded DBCs and words a
 * warning for those newly unknown. The index doubles as a cache: it keeps the list and DBCs it was
 * built from, and a call that finds both unchanged returns at once.
 */
#include "views/signal_graph/signal_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "series/sampler.hpp"

namespace narvo {

namespace {

// Names at most this many unknown signals; the rest are counted.
constexpr std::size_t kNamedUnknownSignals = 10;

std::string unknown_signals_warning(std::span<const SignalKey> unknown) {
    std::string names;
    for (std::size_t i = 0; i < unknown.size() && i < kNamedUnknownSignals; ++i) {
        const SignalKey& key = unknown[i];
        if (!names.empty()) names += ", ";
        names += fmt::format("{} (Bus {}, 0x{:X})", key.signal_name, stored_bus(key.bus), key.message_id & kFrameIdMask);
    }
    // With 12 unknown signals, ten are named and the text ends in " and 2 more".
    if (unknown.size() > kNamedUnknownSignals) names += fmt::format(" and {} more", unknown.size() - kNamedUnknownSignals);
    return fmt::format("{} graph signal{} not found in the loaded DBC files and not plotted: {}", unknown.size(),
                       unknown.size() == 1 ? " is" : "s are", names);
}

}  // namespace

std::optional<std::string> refresh_graph_signal_index(std::optional<GraphSignalIndex>& index,
                                                      std::span<const SignalKey> listed, const DbcDatabaseMap& databases) {
    if (index && index->databases == databases && std::ranges::equal(index->listed, listed)) return std::nullopt;
    SignalKeySet reported;
    // Read before the index is replaced. Only the last build is remembered, so a signal that
    // became known and is lost again is reported again.
    if (index) reported.insert(index->unknown.begin(), index->unknown.end());

    GraphSignalIndex built;
    built.listed.assign(listed.begin(), listed.end());
    built.databases = databases;
    const SignalSampler sampler(listed, databases);
    SignalKeySet seen;
    std::vector<SignalKey> newly_unknown;
    for (const SignalKey& key : listed) {
        if (!seen.insert(key).second) continue;
        if (sampler.find(key) != nullptr) {
            built.known.push_back(key);
            continue;
        }
        const auto database = databases.find(key.bus);
        // A key on a bus without a DBC lands in neither list and raises no warning.
        if (database == databases.end() || !database->second) continue;
        built.unknown.push_back(key);
        if (!reported.contains(key)) newly_unknown.push_back(key);
    }
    // Stored even without a warning, so the next unchanged call can return early.
    index = std::move(built);
    if (newly_unknown.empty()) return std::nullopt;
    return unknown_signals_warning(newly_unknown);
}

}  // namespace narvo
