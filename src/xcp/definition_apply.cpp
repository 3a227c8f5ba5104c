/*
 * Applies saved selections to the variables of a definition and keeps the graphs' source lists in
 * step with the result. Selections are resolved first, because the key remap is read from the
 * element selections that resolving leaves on the variables. Graph sources are then renamed before
 * they are pruned: pruning compares keys with the managed ones, so a source still under its old
 * key would be dropped. Whatever does not fit is handed back as a config, so a selection is not
 * lost when its symbol is absent.
 */
#include "xcp/definition_apply.hpp"

#include <algorithm>
#include <optional>

#include "xcp/elements.hpp"

namespace narvo {

namespace {

// "0x1000:speed" becomes "1000:speed". A bare "0x" stays as it is, and the case of the digits is
// not touched.
std::string_view without_hex_prefix(std::string_view id) {
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) id.remove_prefix(2);
    return id;
}

// The id is tried as written and without its prefix. The pointer goes into the vector, so it holds
// only until the vector grows or is reassigned.
XcpVariable* find_variable(std::vector<XcpVariable>& variables, std::string_view config_id) {
    const std::string_view wanted = without_hex_prefix(config_id);
    const auto found = std::ranges::find_if(variables, [&](const XcpVariable& v) { return v.id == config_id || v.id == wanted; });
    return found == variables.end() ? nullptr : &*found;
}

// Bytes has no size and never fits.
bool type_fits(XcpDataType type, std::uint64_t symbol_size) {
    return type != XcpDataType::Bytes && xcp_data_type_size(type) <= symbol_size;
}

// The element a saved element selection names now, with its index; by path
// through a member tree, else by index.
std::optional<std::pair<std::uint64_t, XcpElement>> find_element(const XcpVariable& variable,
                                                                const XcpArrayElementConfig& config) {
    // A member's index shifts when members are added before it, so a saved path decides. If the
    // path is gone there is no fallback to the index, which could name a different member.
    if (config.path && !variable.symbol.children.empty()) {
        std::vector<XcpElement> leaves;
        flatten_symbol_elements(variable.symbol.children, "", 0, leaves);
        const auto found = std::ranges::find_if(leaves, [&](const XcpElement& e) { return e.path == *config.path; });
        if (found == leaves.end()) return std::nullopt;
        // The position among the flattened leaves is the element's index.
        return std::pair{static_cast<std::uint64_t>(found - leaves.begin()), *found};
    }
    auto element = variable.element_at(config.index);
    if (!element) return std::nullopt;
    return std::pair{config.index, std::move(*element)};
}

// The selection an element config makes on the variable, or none (it is then
// added to `unresolved`).
std::optional<XcpArrayElement> resolve_element_selection(const XcpVariable& variable,
                                                         std::vector<XcpArrayElementConfig>& unresolved,
                                                         const XcpArrayElementConfig& config) {
    const auto found = find_element(variable, config);
    // A type or size missing from the config is not checked; one that is present must match
    // exactly. A Parameter also needs a writable symbol.
    const bool fits = found && (!config.data_type || *config.data_type == found->second.data_type) &&
                      (!config.size || *config.size == found->second.size) &&
                      (config.role != XcpVariableRole::Parameter || variable.symbol.writable);
    if (!fits) {
        unresolved.push_back(config);
        return std::nullopt;
    }
    const XcpElement& e = found->second;
    // Role and event come from the config; index, path, offset, type and size come from the
    // current definition, so a moved element is stored at its new place.
    return XcpArrayElement{found->first, config.role, config.event, e.path, e.offset, e.data_type, e.size};
}

// Sources of other kinds or sessions are passed over without asking `drop`. A graph whose list
// becomes empty keeps its entry in the map.
template <typename Drop>
void erase_session_sources(XcpGraphSources& graphs, std::string_view session_id, Drop drop) {
    for (auto& [graph, sources] : graphs) {
        std::erase_if(sources, [&](const DataSourceId& source) {
            const auto* xcp = std::get_if<XcpVariableId>(&source);
            return xcp && xcp->session_id == session_id && drop(xcp->variable_id);
        });
    }
}

}  // namespace

std::vector<XcpVariable> variables_from_symbols(std::vector<XcpSymbol> symbols) {
    std::vector<XcpVariable> variables;
    variables.reserve(symbols.size());
    for (auto& symbol : symbols) {
        XcpVariable variable;
        // The id is copied before the symbol is moved; in the other order it would be read from a
        // moved-from symbol.
        variable.id = symbol.id;
        variable.symbol = std::move(symbol);
        variables.push_back(std::move(variable));
    }
    return variables;
}

// Works on a copy holding only the enabled variables and the saved configs, so the session itself
// stays unchanged.
std::vector<XcpVariableConfig> collect_xcp_variable_configs(const XcpSession& session) {
    XcpSession copy;
    copy.variables.reserve(session.variables.size());
    for (const auto& variable : session.variables) {
        if (variable.enabled) copy.variables.push_back(variable);
    }
    copy.variable_configs = session.variable_configs;
    // With nothing enabled there is nothing to merge, and the saved configs are returned as they
    // stand.
    if (copy.variables.empty()) return copy.variable_configs;
    copy.sync_variable_configs();
    return copy.variable_configs;
}

std::vector<XcpVariableConfig> resolve_saved_selections(const std::vector<XcpVariableConfig>& configs,
                                                        std::vector<XcpVariable>& variables) {
    std::vector<XcpVariableConfig> unresolved;
    for (const auto& config : configs) {
        XcpVariable* variable = find_variable(variables, config.id);
        if (!variable) {
            unresolved.push_back(config);
            continue;
        }
        const XcpSymbol& symbol = variable->symbol;
        // A variable with elements is not judged as a whole here, since each element selection is
        // checked on its own below. For one without, a U32 config on a 2-byte symbol fails, as 4
        // bytes exceed 2.
        if (variable->element_count() == 0) {
            const bool fits = (!config.symbol_size || *config.symbol_size == symbol.size) &&
                              type_fits(config.data_type, symbol.size) &&
                              (config.role == XcpVariableRole::Measurement || symbol.writable);
            if (!fits) {
                unresolved.push_back(config);
                continue;
            }
        }
        // Only a symbol without members takes the saved access type. On an array, a type that does
        // not fit is ignored and the defined one stays.
        if (symbol.children.empty() && type_fits(config.data_type, symbol.size)) {
            variable->symbol.data_type = config.data_type;
        }
        variable->enabled = true;
        variable->role = config.role;
        variable->event = config.event;
        std::vector<XcpArrayElementConfig> failed;
        // Cleared so that applying configs again does not double the selections. A second config
        // for the same variable therefore replaces the first one's.
        variable->array_elements.clear();
        for (const auto& element : config.array_elements) {
            if (auto selection = resolve_element_selection(*variable, failed, element)) {
                variable->array_elements.push_back(std::move(*selection));
            }
        }
        // A partial failure leaves the variable enabled with the elements that did fit. Of three
        // saved elements with one missing, two are applied and the returned config lists just the
        // third.
        if (!failed.empty()) {
            unresolved.push_back(
                XcpVariableConfig{config.id, config.data_type, config.symbol_size, config.role, config.event, std::move(failed)});
        }
    }
    return unresolved;
}

// Needs the variables as resolve_saved_selections left them; an element that was not selected
// there gets no entry.
std::map<std::string, std::string> build_element_key_remap(const std::vector<XcpVariableConfig>& configs,
                                                           const std::vector<XcpVariable>& variables) {
    std::map<std::string, std::string> remap;
    for (const auto& config : configs) {
        const std::string_view wanted = without_hex_prefix(config.id);
        const auto variable = std::ranges::find_if(variables, [&](const XcpVariable& v) { return v.id == config.id || v.id == wanted; });
        if (variable == variables.end()) continue;
        for (const auto& element : config.array_elements) {
            const auto made = std::ranges::find_if(variable->array_elements, [&](const XcpArrayElement& s) {
                return element.path ? s.path == element.path : s.index == element.index;
            });
            if (made == variable->array_elements.end()) continue;
            // A path saved at index 1 and now found at 3 maps the key of 1 to the key of 3; an
            // unmoved element maps to itself. Both keys use the variable's own id, not the
            // config's spelling. For a repeated old key the first entry stays.
            remap.emplace(element_key(variable->id, element.index), element_key(variable->id, made->index));
        }
    }
    return remap;
}

std::set<std::string> tunable_keys(const XcpSession& session) {
    std::set<std::string> keys;
    for (const auto& variable : session.variables) {
        if (!variable.enabled) continue;
        // Once a variable has elements its own role no longer counts; only the roles of its
        // selected elements do.
        if (variable.element_count() > 0) {
            for (const auto& element : variable.array_elements) {
                if (element.role == XcpVariableRole::Parameter) keys.insert(element_key(variable.id, element.index));
            }
        } else if (variable.role == XcpVariableRole::Parameter) {
            keys.insert(variable.id);
        }
    }
    return keys;
}

std::set<std::string> managed_keys(const XcpSession& session) {
    std::set<std::string> keys;
    for (const auto& variable : session.variables) {
        if (!variable.enabled) continue;
        // The variable's own id is kept even when it has elements, so a source naming the whole
        // variable survives pruning.
        keys.insert(variable.id);
        for (const auto& element : variable.array_elements) keys.insert(element_key(variable.id, element.index));
    }
    return keys;
}

void remap_graph_element_sources(XcpGraphSources& graphs, std::string_view session_id,
                                 const std::map<std::string, std::string>& remap) {
    for (auto& [graph, sources] : graphs) {
        for (auto& source : sources) {
            auto* xcp = std::get_if<XcpVariableId>(&source);
            if (!xcp || xcp->session_id != session_id) continue;
            std::string key(without_hex_prefix(xcp->variable_id));
            const auto renamed = remap.find(key);
            // Each source is looked up once by its old key, so two elements that traded places
            // swap correctly instead of being renamed twice. A key outside the remap is still
            // written back without its prefix.
            xcp->variable_id = renamed == remap.end() ? std::move(key) : renamed->second;
        }
        // Two spellings of one source become one entry.
        std::vector<DataSourceId> unique;
        // The first occurrence stays, which preserves the list's order. The comparison covers the
        // whole list, including sources of other sessions.
        for (auto& source : sources) {
            if (std::ranges::find(unique, source) == unique.end()) unique.push_back(std::move(source));
        }
        sources = std::move(unique);
    }
}

// Keys are compared as stored, so a "0x" spelling must already have been removed by
// remap_graph_element_sources or its source is dropped.
void prune_xcp_graph_sources(XcpGraphSources& graphs, std::string_view session_id, const XcpSession* session) {
    const std::set<std::string> keep = session ? managed_keys(*session) : std::set<std::string>{};
    erase_session_sources(graphs, session_id, [&](const std::string& key) { return !keep.contains(key); });
}

void remove_xcp_source_entries(XcpGraphSources& graphs, std::string_view session_id) {
    erase_session_sources(graphs, session_id, [](const std::string&) { return true; });
}

void remove_xcp_sources_if(XcpGraphSources& graphs, std::string_view session_id,
                           const std::function<bool(const std::string&)>& drop) {
    erase_session_sources(graphs, session_id, drop);
}

}  // namespace narvo
