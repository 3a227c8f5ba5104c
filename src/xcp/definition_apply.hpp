#pragma once

// A loaded definition becomes a session's variables, and the user's saved
// selections are applied to them again: what fits manages its variable (role,
// event, access type, element selections), what does not stays as an
// unresolved selection. Element keys that moved are renamed in the graphs'
// lists of XCP sources, and sources no longer managed leave them.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "series/source_id.hpp"
#include "xcp/a2l/parser.hpp"
#include "xcp/session.hpp"
#include "xcp/symbol.hpp"

namespace narvo {

// The XCP sources each Signal Graph (by instance number) plots.
using XcpGraphSources = std::map<std::uint64_t, std::vector<DataSourceId>>;

// One unmanaged Measurement variable at 10 ms per ELF/AXF symbol.
std::vector<XcpVariable> variables_from_symbols(std::vector<XcpSymbol> symbols);

// The session's full saved selections: those of its managed variables merged
// with the unresolved ones.
std::vector<XcpVariableConfig> collect_xcp_variable_configs(const XcpSession& session);

// Applies the configs to the variables (a config id written "0x1000:speed"
// matches "1000:speed"); the configs, or parts of them, that did not apply.
std::vector<XcpVariableConfig> resolve_saved_selections(const std::vector<XcpVariableConfig>& configs,
                                                        std::vector<XcpVariable>& variables);

// Old variable key → new variable key of every element selection the configs produced.
std::map<std::string, std::string> build_element_key_remap(const std::vector<XcpVariableConfig>& configs,
                                                           const std::vector<XcpVariable>& variables);

// The variable keys of a session's managed values written by tune: element
// selections of role Parameter, and Parameter variables without elements.
std::set<std::string> tunable_keys(const XcpSession& session);
// The ids of the enabled variables and the keys of their element selections.
std::set<std::string> managed_keys(const XcpSession& session);

// The session's sources whose key is in the remap take the new key; a key
// written with a "0x" prefix loses it first.
void remap_graph_element_sources(XcpGraphSources& graphs, std::string_view session_id,
                                 const std::map<std::string, std::string>& remap);
// The session's sources whose key is not managed (all when `session` is null) leave every list.
void prune_xcp_graph_sources(XcpGraphSources& graphs, std::string_view session_id, const XcpSession* session);
void remove_xcp_source_entries(XcpGraphSources& graphs, std::string_view session_id);
// The session's sources for which `drop` holds (given the variable key) leave every list.
void remove_xcp_sources_if(XcpGraphSources& graphs, std::string_view session_id,
                           const std::function<bool(const std::string&)>& drop);

}  // namespace narvo
