#pragma once

// The rows of the Signal Tree's list: the messages and signals of the DBCs
// mapped to the buses, narrowed by a search and by the messages present in
// the frames held. The Signal Tree tab orders and draws them; signal.tree
// prints them.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbc/database.hpp"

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

// The list: DBC messages (buses ascending, DBC order), then with `logged_only`
// the logged pairs no DBC message defines ("Logged_0x{}_No_DBC"); at most `limit`.
std::vector<SignalTreeMessageRow> signal_tree_rows(const DbcDatabaseMap& databases, const std::set<TreeMessageKey>& logged,
                                                   std::string_view query, bool logged_only, std::size_t limit);

// The lowest and highest payload bit a signal occupies: the bits the signal
// codec reads.
std::pair<std::uint64_t, std::uint64_t> signal_bit_span(const Signal& signal);

}  // namespace narvo
