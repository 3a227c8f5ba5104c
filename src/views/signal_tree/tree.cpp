#include "views/signal_tree/tree.hpp"

#include <algorithm>

namespace narvo {

std::optional<SignalTreeSortField> signal_column_sort_field(SignalColumn column) {
    switch (column) {
        case SignalColumn::Name: return SignalTreeSortField::Name;
        case SignalColumn::CH: return SignalTreeSortField::Bus;
        case SignalColumn::ID: return SignalTreeSortField::Id;
        case SignalColumn::Min:
        case SignalColumn::Max: break;
    }
    return std::nullopt;
}

void click_sort_header(std::vector<SignalTreeSortKey>& keys, SignalTreeSortField field) {
    const auto found = std::find_if(keys.begin(), keys.end(), [field](const SignalTreeSortKey& key) { return key.field == field; });
    if (found == keys.end()) {
        keys.insert(keys.begin(), {field, false});
        return;
    }
    const bool was_descending = found->descending;
    keys.erase(found);
    if (!was_descending) keys.insert(keys.begin(), {field, true});
}

void order_signal_tree_rows(std::vector<SignalTreeMessageRow>& rows, const std::vector<SignalTreeSortKey>& keys,
                            const BusAliasMap& aliases) {
    const auto alias = [&aliases](BusNumber bus) -> std::string_view {
        const auto found = aliases.find(bus);
        return found == aliases.end() ? std::string_view() : std::string_view(found->second);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const SignalTreeMessageRow& a, const SignalTreeMessageRow& b) {
        for (const SignalTreeSortKey& key : keys) {
            int order = 0;
            switch (key.field) {
                case SignalTreeSortField::Name: order = a.label.compare(b.label); break;
                case SignalTreeSortField::Id: order = a.id < b.id ? -1 : (a.id > b.id ? 1 : 0); break;
                case SignalTreeSortField::Bus:
                    order = alias(a.bus).compare(alias(b.bus));
                    if (order == 0) order = a.bus < b.bus ? -1 : (a.bus > b.bus ? 1 : 0);
                    break;
            }
            if (order != 0) return key.descending ? order > 0 : order < 0;
        }
        return std::tie(a.bus, a.label) < std::tie(b.bus, b.label);
    });
}

std::optional<GraphAssignmentRequest> click_signal_name(SignalTreeState& state, const SignalKey& signal,
                                                        const std::vector<std::uint64_t>& graph_instances,
                                                        const PendingGraphAssignment& where) {
    if (graph_instances.size() >= 2) {
        if (state.pending && state.pending->signal == signal) {
            state.pending.reset();
        } else {
            state.pending = where;
            state.pending->signal = signal;
        }
        return std::nullopt;
    }
    return GraphAssignmentRequest{signal, graph_instances.empty() ? 1 : graph_instances.front()};
}

}  // namespace narvo
