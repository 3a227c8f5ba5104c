#pragma once

// Loading a log or a DBC file on a worker thread while a spinner runs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "logfile/export.hpp"
#include "measure/frame_list.hpp"
#include "series/statistics.hpp"

namespace narvo {

// Reads an ASC, BLF or TRC file, batch by batch into a packed frame list.
// The spinner ends with "✔ Successfully analyzed {} frames from {}" or
// "✘ Error: {}"; a worker that throws gives "Thread panicked".
std::expected<FrameList, std::string> load_log_with_spinner(const std::string& path);

// Reads a log straight into an export file (see stream_log_to_file) under
// the same spinner and texts as load_log_with_spinner.
std::expected<StreamedExport, std::string> stream_log_with_spinner(const std::string& input, const std::string& output);

// What one streamed pass over a log gathers: its frame count and the signal
// statistics of its frames (of identifier `id` when one is given).
struct StreamedStats {
    std::uint64_t frames = 0;
    SignalStatsMap stats;
    std::vector<std::string> warnings;  // what the reader had to leave out
};

// Reads a log once, batch by batch, into the statistics of `databases`,
// under the same spinner and texts as load_log_with_spinner; no frame is
// kept, so memory does not grow with the log.
std::expected<StreamedStats, std::string> stream_log_stats_with_spinner(const std::string& path, const DbcDatabaseMap& databases,
                                                                        std::optional<std::uint32_t> id);

// Reads and parses a DBC file; the spinner ends with "✔ Successfully parsed
// DBC: {}" or "✘ Error: {}".
std::expected<DbcDatabase, std::string> load_dbc_with_spinner(const std::string& path);

}  // namespace narvo
