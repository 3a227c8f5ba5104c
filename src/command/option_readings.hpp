#pragma once

// The readings of options that several commands share: the bus (the "bus"
// option, else the legacy "ch"), a limit clamped to a maximum, the frame
// direction, and the filter of the signal commands.

#include <cstdint>
#include <optional>

#include "command/local_command.hpp"
#include "command/syntax.hpp"

namespace narvo {

std::optional<std::int32_t> bus_reading(const ParsedCommand& parsed);

// "limit" (else `fallback`), at most `maximum`.
std::uint64_t clamped_limit(const ParsedCommand& parsed, std::uint64_t fallback, std::uint64_t maximum);

// "dir": "rx" or "tx" in any ASCII case; anything else is both directions.
std::optional<FrameDirection> direction_of(const ParsedCommand& parsed);

// The filters of signal.latest, signal.transitions and signal.threshold.
cmd::SignalFilter signal_filter(const ParsedCommand& parsed);

}  // namespace narvo
