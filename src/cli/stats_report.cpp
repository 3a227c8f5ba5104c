/*
 * Builds and prints the signal statistics of a session. print_signal_stats checks that there are
 * frames, turns the filter text into an identifier, passes the matching frames through an
 * accumulator and prints the resulting map as a table. Errors travel back as text, while an empty
 * result is a success with its own line of output.
 */
#include "cli/stats_report.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/quoted_name.hpp"

namespace narvo {
namespace {

std::optional<std::uint32_t> parse_u32(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    // from_chars stops at the first character that is no digit, so the end is compared too: "12x"
    // is refused and not read as 12. A value above 32 bits is reported as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<std::uint32_t, std::string> parse_stats_id_filter(std::string_view text) {
    std::optional<std::uint32_t> id;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        id = parse_u32(text.substr(2), 16);
    } else {
        id = parse_u32(text, 16);
        // Any decimal digit is also a hexadecimal one, so plain numbers get here only when the
        // hexadecimal reading overflows: "100000000" needs 33 bits as hexadecimal and is taken as
        // decimal 100000000.
        if (!id) id = parse_u32(text, 10);
    }
    if (!id) return std::unexpected(fmt::format("Invalid CAN ID: {}", quoted_name(text)));
    if (*id > 0x1FFFFFFF) return std::unexpected(fmt::format("CAN ID out of range: {}", quoted_name(text)));
    return *id;
}

std::string format_signal_stats_table(const SignalStatsMap& stats) {
    std::string out = fmt::format("{:<8} {:<10} {:<24} {:>10} {:>10} {:>10}\n", "Bus", "ID", "Signal", "Min", "Max", "Last");
    out.append(78, '-');
    out.push_back('\n');
    for (const auto& [key, range] : stats) {
        // The identifier is formatted on its own first, so that the column width pads the whole
        // text: 7 becomes 0x007 and then fills ten places.
        fmt::format_to(std::back_inserter(out), "{:<8} {:<10} {:<24} {:>10.3f} {:>10.3f} {:>10.3f}\n", stored_bus(key.bus),
                       fmt::format("0x{:03X}", key.id), quoted_name(key.signal), range.min, range.max, range.last);
    }
    return out;
}

SignalStatsMap session_signal_stats(const CliSession& session, std::optional<std::uint32_t> id) {
    if (session.buses.databases().empty()) return {};
    SignalStatsAccumulator accumulator(session.buses.databases());
    for (const CanFrame& frame : session.frames) {
        if (!id || frame.id == *id) accumulator.add(frame);
    }
    return accumulator.result();
}

std::expected<std::optional<std::uint32_t>, std::string> stats_id_filter(const std::optional<std::string>& text) {
    // This is a success holding no identifier, which session_signal_stats takes as every frame; a
    // failure is the outer unexpected.
    if (!text) return std::nullopt;
    auto parsed = parse_stats_id_filter(*text);
    if (!parsed) return std::unexpected(parsed.error());
    return *parsed;
}

void print_signal_stats_table(const SignalStatsMap& stats) {
    if (stats.empty()) {
        print_out("No matching signals found (Check ID or Bus number).\n");
        return;
    }
    print_lines(TerminalStream::Out, format_signal_stats_table(stats));
}

std::expected<void, std::string> print_signal_stats(const CliSession& session, const std::optional<std::string>& id_filter) {
    if (session.frames.empty()) return std::unexpected("No log frames loaded. Use 'log-load <path>' or 'pjt-load <path>'");
    const auto id = stats_id_filter(id_filter);
    if (!id) return std::unexpected(id.error());
    print_signal_stats_table(session_signal_stats(session, *id));
    return {};
}

}  // namespace narvo
