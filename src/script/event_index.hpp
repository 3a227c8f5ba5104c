#pragma once

// The parse of every script's joined source and the lookup maps from an
// event's key to the scripts that have a block for it, and, in each script,
// to its blocks of that key. Rebuilt only when the sources or the number of
// scripts change.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "script/blocks.hpp"

namespace narvo {

using ScriptBusKey = std::optional<std::uint32_t>;
using ScriptMessageKey = std::tuple<ScriptBusKey, std::uint32_t, ScriptDirection>;
using ScriptSignalKey = std::tuple<ScriptBusKey, std::string, ScriptDirection>;
// A signal key as looked up, without a copy of its name.
using ScriptSignalLookup = std::tuple<ScriptBusKey, std::string_view, ScriptDirection>;

struct ScriptParse {
    std::vector<ScriptEventBlock> blocks;
    ScriptFunctionTable functions;
    // The places in `blocks` of the blocks of each key, in source order.
    std::vector<std::size_t> start_blocks;
    std::vector<std::size_t> stop_blocks;
    std::map<ScriptBusKey, std::vector<std::size_t>> error_blocks;
    std::map<ScriptMessageKey, std::vector<std::size_t>> message_blocks;
    std::map<ScriptSignalKey, std::vector<std::size_t>, std::less<>> signal_blocks;
};

struct ScriptEventIndex {
    using Bus = ScriptBusKey;
    std::vector<ScriptParse> scripts;  // per script, in script order
    // Each key's scripts, ascending, each once.
    std::map<Bus, std::vector<std::size_t>> error_map;
    std::map<ScriptMessageKey, std::vector<std::size_t>> message_map;
    std::map<ScriptSignalKey, std::vector<std::size_t>, std::less<>> signal_map;
    // The message part of every signal key ("Engine" of "Engine.Speed"): a
    // frame's signals are decoded only when its message is one of these.
    std::set<ScriptSignalKey, std::less<>> signal_messages;
    // Every identifier a message block names, ascending, each once: a frame
    // of any other identifier skips the lookups of message_map.
    std::vector<std::uint32_t> message_ids;
    std::uint64_t fingerprint = 0;
    bool built = false;
};

// Builds the whole index for these sources.
ScriptEventIndex build_script_event_index(const std::vector<std::string_view>& sources, std::uint64_t fingerprint);

}  // namespace narvo
