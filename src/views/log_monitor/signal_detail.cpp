/*
 * Turns one CAN frame into display text: a title, then either one row per decoded signal or a note
 * saying why there are none. signal_detail_of leads: it finds the frame's message, samples the
 * signals, sorts them by payload position and formats each one. signal_value_text works back from
 * the physical value to the raw one to look up a description. Descriptions and units pass through
 * sanitize_detail_text before they are shown. No state is kept between calls.
 */
#include "views/log_monitor/signal_detail.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "dbc/codec.hpp"
#include "base/text_trim.hpp"
#include "series/sampler.hpp"

namespace narvo {
namespace {

// Accepts the text only if all of it is a number: "3" parses, while "3x", "0x10" and empty text
// give nothing. std::from_chars skips no leading spaces, so callers trim first.
std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string sanitize_detail_text(std::string_view text) {
    // One replacement character means the text was already damaged by an earlier conversion, so
    // the whole text is given up rather than shown in part.
    if (text.find("\xEF\xBF\xBD") != std::string_view::npos) return {};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xEA shifted right by 4 is 0xE, so
        // 3 bytes. A stray continuation byte counts as length 1 and is then dropped by the ASCII
        // test.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is stepped over bytewise, which keeps the
        // reads at i + 1 and i + 2 in bounds.
        if (i + length > text.size()) length = 1;
        if (length == 1) {
            if (byte >= 0x20 && byte <= 0x7E) out.push_back(static_cast<char>(byte));
        } else if (length == 3) {
            // Joins the 4, 6 and 6 payload bits: EA B0 80 gives 0xA000 + 0xC00 + 0 = 0xAC00, the
            // first Hangul syllable. Sequences of 2 or 4 bytes match neither branch and are
            // skipped whole, so "°C" comes out as "C".
            const std::uint32_t code = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                       (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            if (code >= 0xAC00 && code <= 0xD7A3) out.append(text.substr(i, 3));
        }
        i += length;
    }
    // Trimmed last, because dropped characters can leave spaces at the ends.
    return std::string(trim_ascii(out));
}

std::string signal_detail_bus_label(BusNumber bus, const BusAliasMap& aliases) {
    const auto alias = aliases.find(bus);
    if (alias != aliases.end()) {
        const std::string_view trimmed = trim_ascii(alias->second);
        if (!trimmed.empty()) return fmt::format("{} (Bus {})", trimmed, bus);
    }
    return fmt::format("Bus {}", bus);
}

std::string signal_value_text(const DbcDatabase& database, std::uint32_t id, const Signal& signal, double value) {
    std::string number = "0";
    // Values within 1e-6 of an integer print without decimals, others with three: 3.0000001 gives
    // "3" and 12.5 gives "12.500". NaN and infinity keep the "0".
    if (std::isfinite(value)) {
        const double rounded = std::round(value);
        number = std::fabs(value - rounded) < 1e-6 ? fmt::format("{:.0f}", rounded) : fmt::format("{:.3f}", value);
    }
    // Inverts value = raw * factor + offset: with factor 0.5 and offset 10, the value 13 gives raw
    // 6. Rounding removes floating-point residue so that the key comparison below can hit. A zero
    // factor cannot be divided by, so the value itself serves as raw.
    const double raw = std::round(signal.factor != 0 ? (value - signal.offset) / signal.factor : value);
    const std::string descriptions = database.value_description_text(id, signal.name);
    std::string_view rest = descriptions;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines read like "3=Drive" or "3: Drive". '=' is tried first, so a ':' after it belongs
        // to the description.
        std::size_t separator = line.find('=');
        if (separator == std::string_view::npos) separator = line.find(':');
        if (separator == std::string_view::npos) continue;
        const auto key = parse_number(trim_ascii(line.substr(0, separator)));
        // The tolerance is so small that this is in effect equality. A NaN or infinite raw matches
        // no key, since the difference is then not a small number.
        if (!key || !(std::fabs(*key - raw) < std::numeric_limits<double>::epsilon())) continue;
        std::string_view text = trim_ascii(line.substr(separator + 1));
        while (!text.empty() && text.front() == '"') text.remove_prefix(1);
        while (!text.empty() && text.back() == '"') text.remove_suffix(1);
        const std::string description = sanitize_detail_text(text);
        // A description that sanitizing empties does not end the search; a later line with the
        // same key may still supply one.
        if (!description.empty()) return fmt::format("{} ({})", number, description);
    }
    return number;
}

namespace {

// Lowest and highest payload bit of a signal.
std::pair<std::uint64_t, std::uint64_t> payload_bits_of(const Signal& signal) {
    const SignalBitRange range = signal_bit_range(signal);
    return {range.lowest_bit(), range.highest_bit()};
}

}  // namespace

SignalDetail signal_detail_of(const CanFrame& frame, const DbcDatabase* database, const BusAliasMap& aliases) {
    SignalDetail detail;
    const std::string bus = signal_detail_bus_label(frame.bus, aliases);
    const std::string id = fmt::format("0x{:X}", frame.id);
    const Message* message = database ? frame_message(*database, frame) : nullptr;
    // Set before the early returns, so results that carry only a note still have a title.
    detail.title = message ? fmt::format("{}    {} ({})", bus, message->message_name, id) : fmt::format("{}    {}", bus, id);
    if (!database) {
        detail.note = "No DBC is assigned to this Bus.";
        return detail;
    }
    if (!message) {
        detail.note = "No DBC message found for this frame.";
        return detail;
    }
    if (message->signals.empty()) {
        detail.note = "No signals are defined for this message.";
        return detail;
    }
    // Multiplexed signals that this frame's multiplexors do not select carry no data.
    std::vector<std::pair<const Signal*, double>> signals;
    // The collected pointers are used after sampling has ended, so the signals handed to the
    // callback must outlive the call.
    sample_message(*database, *message, frame,
                   [&](std::size_t, const Signal& signal, double value) { signals.emplace_back(&signal, value); });
    // Orders by lowest bit, then highest bit, start bit and name: bits 0-7 come before 0-15, and
    // both before 8-15. The pairs need names because std::tie only holds references to them.
    std::stable_sort(signals.begin(), signals.end(), [](const auto& a, const auto& b) {
        const auto ra = payload_bits_of(*a.first);
        const auto rb = payload_bits_of(*b.first);
        return std::tie(ra.first, ra.second, a.first->start_bit, a.first->name) <
               std::tie(rb.first, rb.second, b.first->start_bit, b.first->name);
    });
    for (const auto& [signal, value] : signals) {
        const auto [low, high] = payload_bits_of(*signal);
        detail.rows.push_back({signal->name, low == high ? fmt::format("[b{}]", low) : fmt::format("[b{}-{}]", low, high),
                               signal_value_text(*database, frame.id, *signal, value), sanitize_detail_text(signal->unit)});
    }
    return detail;
}

}  // namespace narvo
