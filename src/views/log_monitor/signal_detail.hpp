#pragma once

// The content of the signal-detail popup of a frame row: its title and one
// line per signal of the frame's message decoded through the bus's DBC.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "views/log_monitor/row_text.hpp"

namespace narvo {

struct SignalDetailRow {
    std::string name;
    std::string bits;  // "[b7]", "[b0-15]"
    std::string value;
    std::string unit;
};

struct SignalDetail {
    std::string title;
    std::string note;  // weak text shown instead of rows, when there are none
    std::vector<SignalDetailRow> rows;
};

// Keeps printable ASCII and Hangul syllables; a text holding U+FFFD becomes empty.
std::string sanitize_detail_text(std::string_view text);
// "Alias (Bus 2)" for a non-blank alias, else "Bus 2".
std::string signal_detail_bus_label(BusNumber bus, const BusAliasMap& aliases);
// The value with its value description: "3 (Drive)", "12.500".
std::string signal_value_text(const DbcDatabase& database, std::uint32_t id, const Signal& signal, double value);

// `database` is the frame's bus DBC, or null. The frame's message is the one of
// its identifier and format; only the signals its multiplexors select are listed.
SignalDetail signal_detail_of(const CanFrame& frame, const DbcDatabase* database, const BusAliasMap& aliases);

}  // namespace narvo
