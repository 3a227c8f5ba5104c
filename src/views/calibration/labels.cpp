/*
 * Supplies the texts and row orders of the calibration panes as functions that keep no state of
 * their own. Both row comparisons compute a key for the chosen column and hand it to one shared
 * tie-breaker, so rows with equal keys still get a repeatable order. Sort state is a column plus a
 * direction, 0 ascending, 1 descending and 2 unsorted, which the header click advances and the
 * header text displays. The value functions turn a sample, its age and its access type into cell
 * text and a hover.
 */
#include "views/calibration/labels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

namespace {

// Indexed by the numeric value of XcpDataType, so the order here must follow the enum, and a new
// type needs an entry at its own position.
constexpr std::array<std::string_view, 11> kLongNames = {
    "Unsigned 8-bit integer",  "Signed 8-bit integer",  "Unsigned 16-bit integer", "Signed 16-bit integer",
    "Unsigned 32-bit integer", "Signed 32-bit integer", "Unsigned 64-bit integer", "Signed 64-bit integer",
    "32-bit floating point",   "64-bit floating point", "Raw byte array"};

std::strong_ordering compare_bytes(std::string_view a, std::string_view b, bool folded) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to unsigned char makes bytes from 0x80 up, such as UTF-8 sequences, sort after
        // ASCII whether or not plain char is signed.
        const auto x = static_cast<unsigned char>(folded ? ascii_lower_char(a[i]) : a[i]);
        const auto y = static_cast<unsigned char>(folded ? ascii_lower_char(b[i]) : b[i]);
        if (x != y) return x <=> y;
    }
    // When one text is a prefix of the other the shorter comes first: "gain" before "gain2".
    return a.size() <=> b.size();
}

// Equal keys fall back to the name, then the address, ascending whatever the direction.
bool ordered(std::strong_ordering key, const XcpVariable& a, const XcpVariable& b, TableSortState sort) {
    // Only the column key is reversed for a descending sort. A strict comparison is used both
    // ways, since a sort predicate must return false for equal rows.
    if (key != 0) return sort.direction == 0 ? key < 0 : key > 0;
    const auto by_name = compare_text_ignoring_case(a.symbol.name, b.symbol.name);
    if (by_name != 0) return by_name < 0;
    return a.symbol.address < b.symbol.address;
}

}  // namespace

std::string_view xcp_data_type_long_name(XcpDataType type) { return kLongNames[static_cast<std::size_t>(type)]; }

std::string_view xcp_role_label(XcpVariableRole role) { return role == XcpVariableRole::Parameter ? "Tune" : "Watch"; }

std::string_view xcp_event_label(const XcpEventRate& event) {
    switch (event.kind) {
        case XcpEventRate::Kind::Ms5: return "5 ms";
        case XcpEventRate::Kind::Ms10: return "10 ms";
        case XcpEventRate::Kind::Ms100: return "100 ms";
        case XcpEventRate::Kind::Channel: return "Event";
    }
    return "Event";
}

bool xcp_symbol_is_array(const XcpSymbol& symbol) {
    // all_of is true for an empty range, so the first test is what keeps a symbol without members
    // from counting as an array.
    return !symbol.children.empty() && std::ranges::all_of(symbol.children, [](const XcpSymbolNode& n) {
        return !n.name.empty() && n.name.front() == '[';
    });
}

std::string xcp_type_short_label(const XcpVariable& variable) {
    const XcpSymbol& s = variable.symbol;
    const std::string_view kind = s.children.empty() ? xcp_data_type_name(s.data_type)
                                  : xcp_symbol_is_array(s) ? std::string_view("Array")
                                                           : std::string_view("Struct");
    return fmt::format("{} [{}]", kind, s.writable ? "W" : "R");
}

std::string xcp_type_label(const XcpVariable& variable) {
    const XcpSymbol& s = variable.symbol;
    const std::string_view access = s.writable ? "Writable" : "Read-only";
    // Members take precedence over the data type: a symbol that has them is described by its shape
    // and total size.
    if (!s.children.empty()) {
        return fmt::format("{} \xC2\xB7 {} bytes \xC2\xB7 {}", xcp_symbol_is_array(s) ? "Array" : "Structure", s.size, access);
    }
    // An element count of zero means a single value, whose type name already tells the size; only
    // arrays without members state their bytes.
    if (variable.element_count() == 0) return fmt::format("{} \xC2\xB7 {}", xcp_data_type_long_name(s.data_type), access);
    return fmt::format("{} \xC2\xB7 {} bytes \xC2\xB7 {}", xcp_data_type_long_name(s.data_type), s.size, access);
}

std::strong_ordering compare_text_ignoring_case(std::string_view a, std::string_view b) {
    // The second pass runs only when the folded texts are equal, so names differing in case alone
    // still have a definite order and the result is equal only for identical texts.
    const auto folded = compare_bytes(a, b, true);
    return folded != 0 ? folded : compare_bytes(a, b, false);
}

bool compare_managed_variables(const XcpVariable& a, const XcpVariable& b, TableSortState sort) {
    std::strong_ordering key = std::strong_ordering::equal;
    switch (sort.column) {
        case 0: key = compare_text_ignoring_case(a.symbol.name, b.symbol.name); break;
        case 1: key = compare_text_ignoring_case(xcp_data_type_name(a.symbol.data_type), xcp_data_type_name(b.symbol.data_type)); break;
        case 2: key = compare_text_ignoring_case(xcp_role_label(a.role), xcp_role_label(b.role)); break;
        default: key = compare_text_ignoring_case(xcp_event_label(a.event), xcp_event_label(b.event)); break;
    }
    // Direction 2 would be taken as descending here, so callers leave the rows unsorted in that
    // case instead of calling this.
    return ordered(key, a, b, sort);
}

bool compare_available_variables(const XcpVariable& a, const XcpVariable& b, TableSortState sort) {
    std::strong_ordering key = std::strong_ordering::equal;
    switch (sort.column) {
        case 0: key = compare_text_ignoring_case(xcp_data_type_name(a.symbol.data_type), xcp_data_type_name(b.symbol.data_type)); break;
        case 1: key = compare_text_ignoring_case(a.symbol.name, b.symbol.name); break;
        default: key = a.symbol.address <=> b.symbol.address; break;
    }
    TableSortState s = sort;
    // Unsorted is mapped to ascending, so this list has an order in every state; with direction 2
    // on the address column the rows run from the lowest address up.
    s.direction = sort.direction == 1 ? 1 : 0;
    return ordered(key, a, b, s);
}

void click_sort_header(TableSortState& sort, std::uint8_t column) {
    const bool same = sort.column == column;
    // Repeated clicks on one column step 0, 1, 2 and back to 0. Any other column gives 0, whatever
    // the old direction was, so the comparison has to be made before the column is overwritten.
    sort.direction = same && sort.direction == 0 ? 1 : same && sort.direction == 1 ? 2 : 0;
    sort.column = column;
}

std::string sort_header_text(std::string_view title, TableSortState sort, std::uint8_t column) {
    if (sort.column == column && sort.direction == 0) return fmt::format("{} \xE2\x96\xB2", title);
    if (sort.column == column && sort.direction == 1) return fmt::format("{} \xE2\x96\xBC", title);
    return std::string(title);
}

std::string format_xcp_live_value(const SampleValue& value, XcpDataType access, bool hex) {
    if (const auto* real = std::get_if<double>(&value)) {
        std::string text = fmt::format("{:.6f}", *real);
        // Trailing zeros go first and then a bare point: 1.500000 becomes "1.5" and 2.000000
        // becomes "2". Infinity and NaN print without a point and are left as they are.
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        return text;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return hex ? fmt::format("0x{:X}", *u) : fmt::format("{}", *u);
    const std::int64_t v = std::get<std::int64_t>(value);
    if (!hex) return fmt::format("{}", v);
    const std::uint64_t bits = static_cast<std::uint64_t>(v);
    const std::uint64_t width = access == XcpDataType::F32 ? 4 : std::min<std::uint64_t>(xcp_data_type_size(access), 8);
    // Cuts the sign extension down to the access width: -1 read as I16 has 64 set bits, and the
    // mask 0xFFFF leaves "0xFFFF". Eight bytes are handled apart because shifting a 64-bit value
    // by 64 is undefined.
    const std::uint64_t mask = width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (width * 8)) - 1;
    return fmt::format("0x{:X}", bits & mask);
}

XcpValueMark xcp_value_mark(XcpValueAge age, std::optional<std::chrono::nanoseconds> stale_after) {
    switch (age) {
        case XcpValueAge::Fresh: return {};
        case XcpValueAge::Stale:
            // The limit quoted is the one given for this value, or kDaqSilenceReport when there is
            // none.
            return {" (stale)", fmt::format("No DAQ value for more than {} s: this is the last one received.",
                                            format_silence_seconds(stale_after.value_or(kDaqSilenceReport)))};
        case XcpValueAge::DaqStopped:
            return {" (DAQ stopped)", "DAQ is stopped: this is the last value received before it stopped."};
        case XcpValueAge::SessionClosed: return {" (stale)", "The session is closed: this is the last value received."};
    }
    return {};
}

std::string xcp_event_text(const XcpEventRate& event, const std::vector<XcpDaqEventInfo>& events) {
    // Matching goes by channel number, so a fixed rate such as 10 ms also finds its event through
    // number().
    const auto found = std::ranges::find_if(events, [&](const XcpDaqEventInfo& e) { return e.channel == event.number(); });
    if (found != events.end()) return format_daq_event_label(*found);
    return events.empty() ? "---" : "Select event";
}

std::vector<XcpDaqEventInfo> usable_daq_events(const std::vector<XcpDaqEventInfo>& events) {
    std::vector<XcpDaqEventInfo> usable;
    for (const auto& e : events) {
        if ((e.properties & 0x04) != 0 && e.max_daq_list != 0) usable.push_back(e);
    }
    return usable;
}

}  // namespace narvo
