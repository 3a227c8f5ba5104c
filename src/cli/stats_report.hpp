#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/session.hpp"
#include "series/statistics.hpp"

namespace narvo {

// The identifier filter of the stats report: "0x"/"0X" then hexadecimal;
// otherwise hexadecimal, else decimal (so 100 means 0x100); one leading "+"
// accepted; at most 0x1FFFFFFF. Refusals: "Invalid CAN ID: {}", "CAN ID out
// of range: {}".
std::expected<std::uint32_t, std::string> parse_stats_id_filter(std::string_view text);

// The report table: header, 78 dashes and one row per signal, in key order,
// each value under its column's title (a signal name longer than its column
// pushes the values of its row to the right).
std::string format_signal_stats_table(const SignalStatsMap& stats);

// The identifier filter as given to `stats`: none when absent, else parsed
// by parse_stats_id_filter.
std::expected<std::optional<std::uint32_t>, std::string> stats_id_filter(const std::optional<std::string>& text);

// Prints the report of `stats` on standard output: the table, or "No
// matching signals found (Check ID or Bus number)." when it has no row.
void print_signal_stats_table(const SignalStatsMap& stats);

// The statistics of the session's frames (only frames with identifier `id`
// when given), read by the signal sampler through the session's DBCs.
SignalStatsMap session_signal_stats(const CliSession& session, std::optional<std::uint32_t> id);

// Prints the minimum, maximum and last value of every decoded signal of the
// session's frames (only frames with the filter's identifier when given).
// Fails when the session has no frames or the filter is no identifier.
std::expected<void, std::string> print_signal_stats(const CliSession& session, const std::optional<std::string>& id_filter);

}  // namespace narvo
