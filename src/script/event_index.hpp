#pragma once

// The parse of every script's joined source and the lookup maps from an
// event's key to the scripts that have a block for it. Rebuilt only when the
// sources or the number of scripts change.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "script/blocks.hpp"

namespace narvo {

struct ScriptParse {
    std::vector<ScriptEventBlock> blocks;
    ScriptFunctionTable functions;
};

struct ScriptEventIndex {
    using Bus = std::optional<std::uint32_t>;
    std::vector<ScriptParse> scripts;  // per script, in script order
    std::map<Bus, std::vector<std::size_t>> error_map;
    std::map<std::tuple<Bus, std::uint32_t, ScriptDirection>, std::vector<std::size_t>> message_map;
    std::map<std::tuple<Bus, std::string, ScriptDirection>, std::vector<std::size_t>, std::less<>> signal_map;
    std::uint64_t fingerprint = 0;
    bool built = false;
};

// Builds the whole index for these sources.
ScriptEventIndex build_script_event_index(const std::vector<std::string_view>& sources, std::uint64_t fingerprint);

}  // namespace narvo
