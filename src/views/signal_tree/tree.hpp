#pragma once

// The Signal Tree's list ordered by the table's sort keys, and the clicks on
// its headers and signal names. Headless; the tab draws it (view_gui.cpp).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dbc/signal_tree_rows.hpp"
#include "series/graph_selections.hpp"
#include "series/source_id.hpp"
#include "views/signal_tree/columns.hpp"

namespace narvo {

// The most message rows the tab lists.
inline constexpr std::size_t kSignalTreeRowLimit = 1000;

enum class SignalTreeSortField : std::uint8_t { Name, Bus, Id };
struct SignalTreeSortKey {
    SignalTreeSortField field = SignalTreeSortField::Name;
    bool descending = false;
    friend bool operator==(const SignalTreeSortKey&, const SignalTreeSortKey&) = default;
};

// Header click: not a key -> ascending first key; ascending -> descending first; descending -> removed.
void click_sort_header(std::vector<SignalTreeSortKey>& keys, SignalTreeSortField field);

// Default order: bus, then label byte by byte; the keys in turn before that.
void order_signal_tree_rows(std::vector<SignalTreeMessageRow>& rows, const std::vector<SignalTreeSortKey>& keys,
                            const BusAliasMap& aliases);

struct PendingGraphAssignment {
    SignalKey signal;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the clicked name
};

struct SignalTreeState {
    std::string search_text;
    bool logged_only = false;
    std::vector<SignalTreeSortKey> sort_keys;
    std::set<TreeMessageKey> expanded_messages;
    SignalColumnLayout columns;  // kept with the project
    std::optional<PendingGraphAssignment> pending;
    // Transient: the column the user last resized and the room the table had
    // then; while the room stays, that column keeps its width in a narrow table.
    std::optional<std::pair<SignalColumn, float>> resized_column;
};

// The sort field of a header: "Msg Name" by name, "Bus" by bus, "Id(h)" by
// identifier; "Min" and "Max" do not sort.
std::optional<SignalTreeSortField> signal_column_sort_field(SignalColumn column);

// A click on a signal name: with two or more graphs it picks (or drops) the
// signal for the assignment popup; otherwise it asks to toggle it in the one
// graph there is, or in graph 1.
std::optional<GraphAssignmentRequest> click_signal_name(SignalTreeState& state, const SignalKey& signal,
                                                        const std::vector<std::uint64_t>& graph_instances,
                                                        const PendingGraphAssignment& where);

}  // namespace narvo
