/*
 * Turns variables and their saved element selections into things that can be addressed on their
 * own. Member trees are flattened into leaves, plain arrays are cut into slots of their data type,
 * and both are then numbered by index. A key made of variable id and index leads back through the
 * owning variable's selections to a derived variable. After a symbol changes, reconciliation moves
 * the selections to the new layout, and the config sync then records them for saving without
 * losing entries that have no live counterpart.
 */
#include "xcp/elements.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/saturating.hpp"

namespace narvo {

namespace {

// Builds the whole list anew on each call, so a caller that needs several leaves should keep the
// result.
std::vector<XcpElement> flattened(const XcpSymbol& symbol) {
    std::vector<XcpElement> out;
    flatten_symbol_elements(symbol.children, "", 0, out);
    return out;
}

}  // namespace

// Walks depth first, so a leaf's position in `out` is its element index. Inner nodes add no
// element of their own; they only pass their label and offset down. A node "gain" with children
// "[0]" and "x" gives "gain[0]" and "gain.x".
void flatten_symbol_elements(std::span<const XcpSymbolNode> nodes, std::string_view prefix, std::uint64_t base_offset,
                             std::vector<XcpElement>& out) {
    for (const auto& node : nodes) {
        std::string label;
        if (prefix.empty()) label = node.name;
        else if (node.name.starts_with('[')) label = fmt::format("{}{}", prefix, node.name);
        else label = fmt::format("{}.{}", prefix, node.name);
        // Node offsets are relative to the parent. An overflowing sum stays at the maximum instead
        // of wrapping round to a low, plausible offset.
        const std::uint64_t offset = saturating_add(base_offset, node.offset);
        if (node.children.empty()) {
            out.push_back(XcpElement{std::move(label), offset, node.size, node.data_type});
        } else {
            flatten_symbol_elements(node.children, label, offset, out);
        }
    }
}

// Zero means the variable is used whole, under its own id: a plain symbol no larger than one value
// of its type has no elements.
std::uint64_t XcpVariable::element_count() const {
    if (!symbol.children.empty()) return flattened(symbol).size();
    const std::uint64_t t = xcp_data_type_size(symbol.data_type);
    if (symbol.size <= t) return 0;
    // Rounds up so that trailing bytes get a slot: 7 bytes of a 2-byte type give 4 slots.
    return symbol.size / t + (symbol.size % t != 0 ? 1 : 0);
}

std::optional<XcpElement> XcpVariable::element_at(std::uint64_t index) const {
    if (!symbol.children.empty()) {
        auto elements = flattened(symbol);
        if (index >= elements.size()) return std::nullopt;
        return std::move(elements[static_cast<std::size_t>(index)]);
    }
    const std::uint64_t t = xcp_data_type_size(symbol.data_type);
    // The first test keeps `index * t` below from overflowing.
    if (index > ~std::uint64_t{0} / t || index >= element_count()) return std::nullopt;
    const std::uint64_t offset = index * t;
    // The last slot may be short: for 7 bytes of a 2-byte type, slot 3 starts at 6 and has min(2,
    // 1) = 1 byte. A slot of a Bytes symbol is typed as U8.
    return XcpElement{fmt::format("[{}]", index), offset, std::min(t, symbol.size - offset),
                      symbol.data_type == XcpDataType::Bytes ? XcpDataType::U8 : symbol.data_type};
}

// Finds the selected leaf, then builds a variable for it alone. Offset, size, type and path saved
// in the selection take precedence over the leaf's, so a selection should be reconciled after its
// symbol changes. Role and event come from the selection, while enabled, writable and metadata
// come from the owner.
std::optional<XcpVariable> XcpVariable::resolve_array_element(const XcpArrayElement& selection) const {
    std::optional<XcpElement> element;
    if (!symbol.children.empty()) {
        auto elements = flattened(symbol);
        if (selection.path) {
            const auto it = std::find_if(elements.begin(), elements.end(),
                                         [&](const XcpElement& e) { return e.path == *selection.path; });
            if (it != elements.end()) element = std::move(*it);
        }
        // The index serves only when the path is absent or no longer matches a leaf.
        if (!element && selection.index < elements.size()) element = std::move(elements[static_cast<std::size_t>(selection.index)]);
    } else {
        element = element_at(selection.index);
    }
    if (!element) return std::nullopt;
    const std::uint64_t offset = selection.offset.value_or(element->offset);
    // Refuses an element whose address would wrap past the end of the 64-bit range.
    if (symbol.address > ~std::uint64_t{0} - offset) return std::nullopt;
    const std::string path = selection.path.value_or(element->path);

    XcpVariable out;
    out.id = element_key(id, selection.index);
    out.symbol.id = out.id;
    // An array slot joins directly, a member with a dot: "map" gives "map[3]" or "map.gain".
    out.symbol.name = !path.empty() && path.starts_with('[') ? symbol.name + path : symbol.name + "." + path;
    out.symbol.address = symbol.address + offset;
    out.symbol.size = selection.size.value_or(element->size);
    out.symbol.data_type = selection.data_type.value_or(element->data_type);
    out.symbol.writable = symbol.writable;
    out.enabled = enabled;
    out.role = selection.role;
    out.event = selection.event;
    out.prescaler = 1;
    out.metadata = metadata;
    return out;
}

std::string element_key(std::string_view variable_id, std::uint64_t index) {
    return fmt::format("{}{}{}", variable_id, kElementKeySeparator, index);
}

// Splitting at the last separator undoes element_key even when the id contains one itself, since
// the index is appended last.
std::optional<std::pair<std::string, std::uint64_t>> split_indexed_name(std::string_view key) {
    const auto separator = key.rfind(kElementKeySeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view digits = key.substr(separator + 1);
    // from_chars accepts no plus sign, so one is removed here; a second one fails the digit test.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Digits that do not fit 64 bits end here as no result.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return std::pair{std::string(key.substr(0, separator)), index};
}

// A full id match is tried before splitting, and it settles the answer: a variable that has
// elements gives nothing under its bare id. An element key resolves only if its index is among the
// owner's saved selections, not merely within the array.
std::optional<XcpVariable> resolve_xcp_element(std::span<const XcpVariable> variables, std::string_view key) {
    const auto whole = std::find_if(variables.begin(), variables.end(), [&](const XcpVariable& v) { return v.id == key; });
    if (whole != variables.end()) {
        if (whole->element_count() == 0) return *whole;
        return std::nullopt;
    }
    const auto split = split_indexed_name(key);
    if (!split) return std::nullopt;
    const auto owner =
        std::find_if(variables.begin(), variables.end(), [&](const XcpVariable& v) { return v.id == split->first; });
    if (owner == variables.end()) return std::nullopt;
    const auto& selections = owner->array_elements;
    const auto selection = std::find_if(selections.begin(), selections.end(),
                                        [&](const XcpArrayElement& e) { return e.index == split->second; });
    if (selection == selections.end()) return std::nullopt;
    return owner->resolve_array_element(*selection);
}

// The order of steps matters: roles first, as they also apply to variables without selections,
// then moving to new leaves, then dropping, sorting and removing repeats, because moving changes
// the indexes those last steps rely on.
bool reconcile_variable_elements(std::vector<XcpVariable>& variables) {
    bool changed = false;
    for (auto& variable : variables) {
        auto& elements = variable.array_elements;
        if (!variable.symbol.writable) {
            if (variable.role == XcpVariableRole::Parameter) {
                variable.role = XcpVariableRole::Measurement;
                changed = true;
            }
            for (auto& element : elements) {
                if (element.role == XcpVariableRole::Parameter) {
                    element.role = XcpVariableRole::Measurement;
                    changed = true;
                }
            }
        }
        // Runs every frame over every variable: those without element selections end here.
        if (elements.empty()) continue;
        // Copied after the role changes, which have already set `changed`.
        const std::vector<XcpArrayElement> before = elements;
        if (!variable.symbol.children.empty()) {
            const auto leaves = flattened(variable.symbol);
            std::vector<XcpArrayElement> kept;
            for (auto element : elements) {
                std::optional<std::size_t> found;
                if (element.path) {
                    // The path wins over the index: if "gain" moved from leaf 2 to leaf 5, the
                    // selection gets index 5 and the new offset, size and type.
                    const auto it = std::find_if(leaves.begin(), leaves.end(),
                                                 [&](const XcpElement& leaf) { return leaf.path == *element.path; });
                    if (it != leaves.end()) found = static_cast<std::size_t>(it - leaves.begin());
                }
                if (!found && element.index < leaves.size()) found = static_cast<std::size_t>(element.index);
                if (!found) continue;
                const XcpElement& leaf = leaves[*found];
                element.index = *found;
                element.path = leaf.path;
                element.offset = leaf.offset;
                element.size = leaf.size;
                element.data_type = leaf.data_type;
                kept.push_back(std::move(element));
            }
            elements = std::move(kept);
        }
        // For a plain array this is the only range check; a symbol shrunk to a single value has
        // count 0 and loses all its selections.
        const std::uint64_t count = variable.element_count();
        std::erase_if(elements, [&](const XcpArrayElement& e) { return e.index >= count; });
        // Two selections can land on one leaf. The stable sort keeps them in their former order,
        // so `unique` keeps the earlier one with its role and event.
        std::stable_sort(elements.begin(), elements.end(),
                         [](const XcpArrayElement& a, const XcpArrayElement& b) { return a.index < b.index; });
        elements.erase(std::unique(elements.begin(), elements.end(),
                                   [](const XcpArrayElement& a, const XcpArrayElement& b) { return a.index == b.index; }),
                       elements.end());
        // Roles were compared above; the rest of each element here.
        if (elements.size() != before.size()) {
            changed = true;
        } else {
            // With equal lengths a comparison by position is enough; a mere reordering shows up as
            // differing indexes.
            for (std::size_t i = 0; i < elements.size(); ++i) {
                const auto& a = elements[i];
                const auto& b = before[i];
                if (a.index != b.index || a.event != b.event || a.path != b.path || a.offset != b.offset ||
                    a.data_type != b.data_type || a.size != b.size) {
                    changed = true;
                }
            }
        }
    }
    return changed;
}

void XcpSession::sync_variable_configs() {
    // Without variables the merge would hand every stored config back unchanged, so it is skipped.
    if (variables.empty()) return;
    variable_configs = synced_variable_configs(variables, std::move(variable_configs));
}

// Builds configs for the enabled variables in their order, then merges in the old ones. Live data
// wins where both exist; old configs of disabled or unknown variables are appended, so their
// settings are kept.
std::vector<XcpVariableConfig> synced_variable_configs(std::span<const XcpVariable> variables,
                                                       std::vector<XcpVariableConfig> variable_configs) {
    std::vector<XcpVariableConfig> configs;
    for (const auto& variable : variables) {
        if (!variable.enabled) continue;
        XcpVariableConfig config{variable.id, variable.symbol.data_type, variable.symbol.size, variable.role,
                                 variable.event, {}};
        for (const auto& element : variable.array_elements) {
            // A selection that no longer resolves is still recorded, only without type and size.
            const auto resolved = variable.element_at(element.index);
            config.array_elements.push_back(XcpArrayElementConfig{
                element.index, element.role, element.event, element.path,
                resolved ? std::optional(resolved->data_type) : std::nullopt,
                resolved ? std::optional(resolved->size) : std::nullopt});
        }
        configs.push_back(std::move(config));
    }
    // Marks the end of the configs built above. Old ones are matched only against these, not
    // against others appended in this loop, and the search starts anew each round because
    // push_back may invalidate iterators.
    const std::size_t fresh = configs.size();
    for (auto& old : variable_configs) {
        const auto match = std::find_if(configs.begin(), configs.begin() + static_cast<std::ptrdiff_t>(fresh),
                                        [&](const XcpVariableConfig& c) { return c.id == old.id; });
        if (match == configs.begin() + static_cast<std::ptrdiff_t>(fresh)) {
            configs.push_back(std::move(old));
            continue;
        }
        for (auto& element : old.array_elements) {
            const bool present = std::any_of(match->array_elements.begin(), match->array_elements.end(),
                                             [&](const XcpArrayElementConfig& e) {
                                                 // Both index and path must agree. An old element at
                                                 // the same index but with another path is therefore
                                                 // kept beside the live one, appended after it and
                                                 // not sorted in.
                                                 return e.index == element.index && e.path == element.path;
                                             });
            if (!present) match->array_elements.push_back(std::move(element));
        }
    }
    return configs;
}

}  // namespace narvo
