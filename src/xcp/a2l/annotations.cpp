/*
 * Turns the text of the two annotations into their structs. Both parse functions get their values
 * from annotation_values, as views into the caller's text at fixed slots, and convert each with
 * strict number parsers that give none for malformed or overflowing text. A variable annotation
 * falls back field by field, so one bad value does not spoil the others. A session's transport is
 * all or nothing, apart from its timeout, which has a default.
 */
#include "xcp/a2l/annotations.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {

namespace {

// Empty text gives false, so a lone sign or a bare 0x is no number. A second sign fails here too,
// as in "+-5".
bool all_digits(std::string_view text, bool hex) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
               return hex ? is_hex_digit(c) : c >= '0' && c <= '9';
           });
}

template <typename T>
std::optional<T> parse_number(std::string_view text, int base) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow is reported in ec, so 70000 read as 16 bits gives none, not a wrapped value. The
    // end test refuses text that is a number only at its start.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal unsigned number with an optional '+', trimmed.
template <typename T>
std::optional<T> parse_unsigned_decimal(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_digits(text, false)) return std::nullopt;
    return parse_number<T>(text, 10);
}

std::optional<std::int32_t> parse_signed_decimal(std::string_view text) {
    text = trim_unicode(text);
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text, false)) return std::nullopt;
    const auto magnitude = parse_number<std::uint64_t>(text, 10);
    if (!magnitude) return std::nullopt;
    // The cap at 2^40 keeps the cast and the negation within 64 bits, yet still lies outside 32
    // bits, so a capped number fails the range test below. The wide type also lets -2147483648
    // through, whose magnitude does not fit a signed 32-bit number.
    const std::int64_t value = negative ? -static_cast<std::int64_t>(std::min<std::uint64_t>(*magnitude, 1ULL << 40))
                                        : static_cast<std::int64_t>(std::min<std::uint64_t>(*magnitude, 1ULL << 40));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<XcpEventRate> event_of_number(std::string_view text) {
    const auto number = parse_unsigned_decimal<std::uint16_t>(text);
    if (!number) return std::nullopt;
    return XcpEventRate::from_number(*number);
}

// Only these four words switch a variable off; any other value, an empty one included, leaves it
// on.
bool is_false_word(std::string_view value) {
    return equals_lower_ascii(value, "0") || equals_lower_ascii(value, "false") || equals_lower_ascii(value, "no") ||
           equals_lower_ascii(value, "off");
}

// Two hex digits make one byte: "4142" gives "AB". Empty text, an odd length, another character or
// bytes that are not UTF-8 give none for the whole path.
std::optional<std::string> hex_path(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string_view pair = text.substr(i, 2);
        if (!all_digits(pair, true)) return std::nullopt;
        bytes.push_back(static_cast<char>(*parse_number<unsigned>(pair, 16)));
    }
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

// Calls `visit` with each piece of the text between separators, in order.
template <typename Visit>
void for_each_piece(std::string_view text, char separator, const Visit& visit) {
    // Empty pieces are visited too, so positions hold: "a::b" gives "a", "" and "b", and an empty
    // text gives one empty piece.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The first `N` pieces of the text between separators, and how many there are.
template <std::size_t N>
std::size_t first_pieces(std::string_view text, char separator, std::array<std::string_view, N>& pieces) {
    std::size_t count = 0;
    for_each_piece(text, separator, [&](std::string_view piece) {
        // Counting goes on past N, so the count may exceed the array; the pieces beyond it are
        // dropped.
        if (count < N) pieces[count] = piece;
        ++count;
    });
    return count;
}

// The values of the keys an annotation names, in the order of `keys`: the
// text is split at ';', each key trimmed and matched without regard to ASCII
// case, each value trimmed; pieces without '=' are ignored and a repeated key
// keeps its last value.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> annotation_values(std::string_view text, const std::array<std::string_view, N>& keys) {
    std::array<std::optional<std::string_view>, N> values;
    for_each_piece(text, ';', [&](std::string_view piece) {
        // The first '=' ends the key, so "name=a=b" gives the value "a=b". A key with nothing
        // after it gets an empty value, which differs from none.
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = trim_unicode(piece.substr(0, equals));
        for (std::size_t k = 0; k < N; ++k) {
            if (equals_lower_ascii(key, keys[k])) values[k] = trim_unicode(piece.substr(equals + 1));
        }
    });
    return values;
}

// Only a valid index and a second field are required. "3:W:1:4:U16:2:4142" gives index 3, a
// measurement, event number 1, offset 4, size 2 and path "AB".
std::optional<XcpArrayElement> parse_a2l_element(std::string_view entry, const XcpEventRate& variable_event) {
    std::array<std::string_view, 7> fields;
    const std::size_t count = first_pieces(entry, ':', fields);
    if (count < 2) return std::nullopt;
    const auto index = parse_unsigned_decimal<std::uint64_t>(fields[0]);
    if (!index) return std::nullopt;
    const auto field = [&](std::size_t i) { return i < count ? fields[i] : std::string_view{}; };
    XcpArrayElement element;
    element.index = *index;
    // The match is exact and untrimmed: "t" or " T" makes a measurement.
    element.role = field(1) == "T" ? XcpVariableRole::Parameter : XcpVariableRole::Measurement;
    // An element without a usable event number of its own takes the variable's.
    element.event = event_of_number(field(2)).value_or(variable_event);
    element.offset = parse_unsigned_decimal<std::uint64_t>(field(3));
    element.data_type = parse_xcp_data_type_name(field(4));
    element.size = parse_unsigned_decimal<std::uint64_t>(field(5));
    element.path = hex_path(field(6));
    return element;
}

}  // namespace

std::optional<std::uint64_t> parse_a2l_u64(std::string_view text) {
    text = trim_unicode(text);
    // Remembers a '+' before 0x so that a second one after it is refused: "+0x10" and "0x+10" both
    // give 16, "+0x+10" gives none.
    bool signed_once = false;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        signed_once = true;
    }
    bool hex = false;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        hex = true;
        if (!signed_once && text.starts_with('+')) text.remove_prefix(1);
    }
    if (!all_digits(text, hex)) return std::nullopt;
    return parse_number<std::uint64_t>(text, hex ? 16 : 10);
}

A2lVariableAnnotation parse_a2l_variable_annotation(std::optional<std::string_view> text) {
    A2lVariableAnnotation out;
    if (!text) return out;
    // A token that is present enables the variable unless it says otherwise; without a token,
    // enabled stays false.
    out.enabled = true;
    // The enumerators index both kKeys and the values, so their order must match the words below.
    enum Key : std::size_t { kEnabled, kEventId, kEvent, kDataType, kElements };
    static constexpr std::array<std::string_view, 5> kKeys = {"enabled", "event_id", "event", "datatype", "elements"};
    const auto values = annotation_values(*text, kKeys);
    if (const auto& enabled = values[kEnabled]) out.enabled = !is_false_word(*enabled);
    std::optional<XcpEventRate> event;
    if (const auto& id = values[kEventId]) event = event_of_number(*id);
    // A valid event_id wins over the event word. The word is matched exactly, so "5MS", an unknown
    // word or a missing one gives 10 ms.
    if (!event) {
        const auto& word = values[kEvent];
        event = word == "5ms" ? XcpEventRate::ms5() : word == "100ms" ? XcpEventRate::ms100() : XcpEventRate::ms10();
    }
    // Set before the elements are read, as they inherit it.
    out.event = *event;
    if (const auto& type = values[kDataType]) out.data_type = parse_xcp_data_type_name(*type);
    if (const auto& elements = values[kElements]) {
        for_each_piece(*elements, ',', [&](std::string_view entry) {
            if (auto element = parse_a2l_element(entry, out.event)) out.elements.push_back(std::move(*element));
        });
    }
    return out;
}

A2lSessionAnnotation parse_a2l_session_annotation(std::string_view text) {
    A2lSessionAnnotation out;
    enum Key : std::size_t { kName, kBus, kCro, kDto, kMode, kTimeout };
    static constexpr std::array<std::string_view, 6> kKeys = {"name", "bus", "cro", "dto", "mode", "timeout"};
    const auto values = annotation_values(text, kKeys);
    if (const auto& name = values[kName]) out.name = std::string(*name);
    const auto identifier = [&](Key key) -> std::optional<std::uint32_t> {
        const auto& value = values[key];
        if (!value) return std::nullopt;
        const auto number = parse_a2l_u64(*value);
        // Refused, not cut: 0x100000001 would otherwise become identifier 1.
        if (!number || *number > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<std::uint32_t>(*number);
    };
    const auto& bus_text = values[kBus];
    const auto bus = bus_text ? parse_signed_decimal(*bus_text) : std::nullopt;
    const auto cro = identifier(kCro);
    const auto dto = identifier(kDto);
    const auto& mode_text = values[kMode];
    // Without all four there is no transport, but the name read above is still returned.
    if (!bus || !cro || !dto || !mode_text) return out;
    XcpTransportConfig transport;
    transport.channel = *bus;
    transport.cro_id = *cro;
    transport.dto_id = *dto;
    transport.mode = equals_lower_ascii(*mode_text, "can_fd") ? XcpTransportMode::CanFd : XcpTransportMode::Classic;
    // The largest payload of one frame: 64 bytes in CAN FD, 8 in classic CAN. Any mode word but
    // can_fd counts as classic.
    transport.max_cto = transport.max_dto = transport.mode == XcpTransportMode::CanFd ? 64 : 8;
    const auto& timeout_text = values[kTimeout];
    const auto timeout = timeout_text ? parse_unsigned_decimal<std::uint64_t>(*timeout_text) : std::nullopt;
    // A timeout of 3 becomes 10 and 9000 becomes 5000; a missing, malformed or overflowing one
    // gives 500.
    transport.timeout_ms = timeout ? std::clamp<std::uint64_t>(*timeout, 10, 5000) : 500;
    if (!validate_xcp_transport(transport)) out.transport = transport;
    return out;
}

}  // namespace narvo
