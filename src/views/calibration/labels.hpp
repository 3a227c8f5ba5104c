#pragma once

// The texts and orders the Calibration tab's panes share: data type, role and
// event names, the two type texts of a variable, the case-folding text order
// and the two row orders, the live value formatter, and the sort headers'
// click cycle, and the marks of values that are not fresh.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "series/sample_history.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// "Unsigned 8-bit integer" ... "Raw byte array".
std::string_view xcp_data_type_long_name(XcpDataType type);
// "Watch" or "Tune".
std::string_view xcp_role_label(XcpVariableRole role);
// "5 ms", "10 ms", "100 ms" or "Event".
std::string_view xcp_event_label(const XcpEventRate& event);

// A symbol whose members are all named "[..]" is an array; any other members make a structure.
bool xcp_symbol_is_array(const XcpSymbol& symbol);
// "U16 [W]", "Struct [R]", "Array [W]".
std::string xcp_type_short_label(const XcpVariable& variable);
// "Unsigned 8-bit integer · 4 bytes · Writable", "Structure · 12 bytes · Read-only".
std::string xcp_type_label(const XcpVariable& variable);

// ASCII letters folded, then the unchanged texts: "Abc" before "abc".
std::strong_ordering compare_text_ignoring_case(std::string_view a, std::string_view b);
// Managed table: columns 0 Variable, 1 Type, 2 Role, 3 Event.
bool compare_managed_variables(const XcpVariable& a, const XcpVariable& b, TableSortState sort);
// Available list: columns 0 Type, 1 Variable, 2 Address.
bool compare_available_variables(const XcpVariable& a, const XcpVariable& b, TableSortState sort);

// A click on a sort header: ascending, descending, unsorted, ascending; another column starts ascending.
void click_sort_header(TableSortState& sort, std::uint8_t column);
// "{title} ▲", "{title} ▼" or the bare title.
std::string sort_header_text(std::string_view title, TableSortState sort, std::uint8_t column);

// Decimal, or with hex "0x" and upper-case digits (signed values cut to the
// access type's width); floating values with at most six decimals, Hex ignored.
std::string format_xcp_live_value(const SampleValue& value, XcpDataType access, bool hex);

// The mark a live value carries after it in its Val cell, and the hover that
// explains it; both empty for a fresh value.
struct XcpValueMark {
    std::string mark;
    std::string hover;
};
XcpValueMark xcp_value_mark(XcpValueAge age, std::optional<std::chrono::nanoseconds> stale_after);

// The label of the discovered event matching `event`, "Select event" when events
// are known but none matches, "---" when none is known.
std::string xcp_event_text(const XcpEventRate& event, const std::vector<XcpDaqEventInfo>& events);
// The discovered events that can carry DAQ (bit 2 of the properties, at least one list).
std::vector<XcpDaqEventInfo> usable_daq_events(const std::vector<XcpDaqEventInfo>& events);

}  // namespace narvo
