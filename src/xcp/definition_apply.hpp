#pragma once

// A loaded definition becomes a session's variables, and the saved
// selections are matched against them by variable id.

#include <variant>
#include <vector>

#include "xcp/a2l/parser.hpp"
#include "xcp/session.hpp"
#include "xcp/symbol.hpp"

namespace narvo {

// The A2L's variables as read; one unmanaged Measurement variable at 10 ms per ELF/AXF symbol.
std::vector<XcpVariable> definition_variables(std::variant<A2lDefinition, std::vector<XcpSymbol>> definition);

// Each saved selection whose id is a variable's ("0x1000:speed" matches
// "1000:speed") manages that variable with its role, event and element
// selections and leaves the list; the others stay as unresolved selections.
void resolve_saved_selections(XcpSession& session);

}  // namespace narvo
