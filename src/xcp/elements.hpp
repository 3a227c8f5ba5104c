#pragma once

// A variable's addressable leaves: a member tree flattened in declaration
// order, or the slots of a plain array. A saved selection becomes a derived
// variable of its own, named by the element key "{variable id}\x1F{index}".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xcp/session.hpp"

namespace narvo {

inline constexpr char kElementKeySeparator = '\x1F';

// Appends the leaves of `nodes` to `out`: paths joined with "." (array slots
// directly), offsets added up from `base_offset`, saturating.
void flatten_symbol_elements(std::span<const XcpSymbolNode> nodes, std::string_view prefix, std::uint64_t base_offset,
                             std::vector<XcpElement>& out);

std::string element_key(std::string_view variable_id, std::uint64_t index);

// The id and index of an element key, split at its last separator.
std::optional<std::pair<std::string, std::uint64_t>> split_indexed_name(std::string_view key);

// The variable to measure, tune or plot for a variable id (a variable without
// elements) or an element key (a saved selection's derived variable).
std::optional<XcpVariable> resolve_xcp_element(std::span<const XcpVariable> variables, std::string_view key);

// Repairs the saved selections after a symbol changed: read-only symbols lose
// the Parameter role, selections follow their path through a member tree,
// out-of-range and repeated indexes go, the rest sorted by index. True when
// anything changed.
bool reconcile_variable_elements(std::vector<XcpVariable>& variables);

}  // namespace narvo
