#pragma once

// What a run's set_signal resolves its message against, to charge the bytes
// of the frame it builds: the DBC of each bus and the default bus.

#include <cstddef>
#include <cstdint>

#include "dbc/database.hpp"

namespace narvo {

struct ScriptActionTargets {
    const DbcDatabaseMap* dbcs = nullptr;
    std::uint32_t default_bus = 1;
};
// The frame of a message no DBC defines: 8 bytes.
inline constexpr std::size_t kScriptPlainFrameBytes = 8;

}  // namespace narvo
