/*
 * Gives script actions their bus, raising a stored 0 to 1.
 */
#include "script/host.hpp"

#include <algorithm>

namespace narvo {

std::uint32_t script_default_bus(const ScriptHost& host) { return std::max<std::uint32_t>(1, host.transmit_bus()); }

}  // namespace narvo
