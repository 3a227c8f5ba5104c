/*
 * Reads options shared by several commands out of a ParsedCommand and settles which spelling wins
 * when two are accepted. signal_filter gathers such readings into one filter and takes its bus
 * from bus_reading, so both follow the same precedence.
 */
#include "command/option_readings.hpp"

#include <algorithm>

#include "base/text_trim.hpp"

namespace narvo {

std::optional<std::int32_t> bus_reading(const ParsedCommand& parsed) {
    if (auto bus = parsed.int_value("bus")) return bus;
    return parsed.int_value("ch");
}

std::uint64_t clamped_limit(const ParsedCommand& parsed, std::uint64_t fallback, std::uint64_t maximum) {
    // The maximum also caps the fallback: with no "limit", a fallback of 500 and a maximum of 200
    // give 200.
    return std::min(parsed.limit(fallback), maximum);
}

std::optional<FrameDirection> direction_of(const ParsedCommand& parsed) {
    const auto dir = parsed.text("dir");
    if (!dir) return std::nullopt;
    const std::string lowered = ascii_lower(*dir);
    if (lowered == "rx") return FrameDirection::Rx;
    if (lowered == "tx") return FrameDirection::Tx;
    return std::nullopt;
}

cmd::SignalFilter signal_filter(const ParsedCommand& parsed) {
    cmd::SignalFilter filter;
    filter.start_us = parsed.time_us("start");
    filter.end_us = parsed.time_us("end");
    filter.message = parsed.text("msg");
    filter.query = parsed.text("q");
    // "signal" is consulted only when "q" is absent, so "q" wins if both are given.
    if (!filter.query) filter.query = parsed.text("signal");
    filter.bus = bus_reading(parsed);
    filter.id = parsed.can_id("id");
    return filter;
}

}  // namespace narvo
