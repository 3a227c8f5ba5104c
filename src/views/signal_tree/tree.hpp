#pragma once

// The Signal Tree's list: the messages and signals of the DBCs mapped to the
// buses, narrowed by a search and by the messages present in the frames held,
// ordered by the table's sort keys. Headless; the tab draws it (view_gui.cpp).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dbc/database.hpp"
#include "series/graph_selections.hpp"
#include "series/source_id.hpp"
#include "views/signal_tree/columns.hpp"

namespace narvo {

struct SignalTreeSignalRow {
    std::string name;
    std::string unit;
    std::string value_descriptions;  // "{value} = {text}" entries joined by "; "
    std::uint64_t min_bit = 0;
    std::uint64_t max_bit = 0;
    std::uint64_t size = 0;
    friend bool operator==(const SignalTreeSignalRow&, const SignalTreeSignalRow&) = default;
};

struct SignalTreeMessageRow {
    std::string label;
    std::vector<SignalTreeSignalRow> signals;
    BusNumber bus = 0;
    std::uint32_t id = 0;  // 29 bits
    friend bool operator==(const SignalTreeMessageRow&, const SignalTreeMessageRow&) = default;
};

using TreeMessageKey = std::pair<BusNumber, std::uint32_t>;

inline constexpr std::size_t kSignalTreeRowLimit = 1000;

// The list: DBC messages (buses ascending, DBC order), then with `logged_only`
// the logged pairs no DBC message defines ("Logged_0x{}_No_DBC"); at most `limit`.
std::vector<SignalTreeMessageRow> signal_tree_rows(const DbcDatabaseMap& databases, const std::set<TreeMessageKey>& logged,
                                                   std::string_view query, bool logged_only, std::size_t limit);

// The lowest and highest payload bit a signal occupies (Motorola signals walk
// down inside a byte and on to bit 7 of the next byte).
std::pair<std::uint64_t, std::uint64_t> signal_bit_span(const Signal& signal);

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
