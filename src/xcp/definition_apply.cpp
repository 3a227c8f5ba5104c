#include "xcp/definition_apply.hpp"

#include <algorithm>
#include <string_view>

namespace narvo {

namespace {

std::string_view without_hex_prefix(std::string_view id) {
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) id.remove_prefix(2);
    return id;
}

}  // namespace

std::vector<XcpVariable> definition_variables(std::variant<A2lDefinition, std::vector<XcpSymbol>> definition) {
    if (auto* a2l = std::get_if<A2lDefinition>(&definition)) return std::move(a2l->variables);
    std::vector<XcpVariable> variables;
    for (auto& symbol : std::get<std::vector<XcpSymbol>>(definition)) {
        XcpVariable variable;
        variable.id = symbol.id;
        variable.symbol = std::move(symbol);
        variables.push_back(std::move(variable));
    }
    return variables;
}

void resolve_saved_selections(XcpSession& session) {
    std::erase_if(session.variable_configs, [&](const XcpVariableConfig& config) {
        const std::string_view wanted = without_hex_prefix(config.id);
        const auto found = std::ranges::find_if(session.variables, [&](const XcpVariable& v) { return v.id == wanted; });
        if (found == session.variables.end()) return false;
        found->enabled = true;
        found->role = config.role;
        found->event = config.event;
        found->array_elements.clear();
        for (const auto& element : config.array_elements) {
            const auto leaf = found->element_at(element.index);
            found->array_elements.push_back(XcpArrayElement{element.index, element.role, element.event, element.path,
                                                            leaf ? std::optional(leaf->offset) : std::nullopt,
                                                            element.data_type, element.size});
        }
        return true;
    });
}

}  // namespace narvo
